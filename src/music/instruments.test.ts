import { describe, expect, it } from 'vitest';
import {
  INSTRUMENTS,
  OUD6_COURSES,
  PICKER_INSTRUMENTS,
  TUNING_PRESETS,
  calibrationStatus,
  courseIndexByName,
  detectorProfileOf,
  effectiveInstrument,
  instrumentById,
  isPlayable,
  oudPitchOf,
  oudPositionText,
  oudPositionsOf,
  playableRange,
  positionText,
  positionsOf,
  preferredOudPosition,
  preferredPosition,
  tunerCoursesOf,
  violinFinger,
  type MeasuredAudioProfile,
} from './instruments.ts';
import { noteSpecOf, parseNoteSpec, simplestSpelling } from './spelling.ts';

const oud = instrumentById('oud');
const oud6 = instrumentById('oud6');
const violin = instrumentById('violin');
const qanun = instrumentById('qanun');
const voice = instrumentById('voice');
const q = (spec: string) => parseNoteSpec(spec).qIndex;

describe('instrument records', () => {
  it('looks instruments up by id and falls back to the oud', () => {
    expect(INSTRUMENTS.map((i) => i.id)).toEqual(['oud', 'oud6', 'violin', 'qanun', 'voice']);
    expect(PICKER_INSTRUMENTS.map((i) => i.id)).toEqual(['oud', 'violin', 'qanun', 'voice']);
    for (const id of ['guitar', '', null, undefined, 'toString']) expect(instrumentById(id)).toBe(oud);
  });

  it('is frozen all the way down', () => {
    expect(Object.isFrozen(oud)).toBe(true);
    expect(Object.isFrozen(oud.audio)).toBe(true);
    expect(Object.isFrozen(oud.courses)).toBe(true);
    expect(Object.isFrozen(qanun.courses[3])).toBe(true);
    expect(Object.isFrozen(oud.support)).toBe(true);
  });

  it.each([
    ['oud', 'فا:F2 لا:A2 ري:D3 صول:G3 دو:C4'],
    ['oud6', 'دو الغليظ:C2 فا:F2 لا:A2 ري:D3 صول:G3 دو:C4'],
    ['violin', 'صول:G3 ري:D4 لا:A4 مي:E5'],
    ['voice', 'أدنى مدى الصوت:E2 أعلى مدى الصوت:C6'],
  ])('%s courses, lowest first', (id, expected) => {
    const inst = instrumentById(id);
    expect(inst.courses.map((c) => `${c.nameAr}:${c.openSpec}`).join(' ')).toBe(expected);
    inst.courses.forEach((c, i) => {
      expect(c.index).toBe(i);
      expect(c.open).toBe(q(c.openSpec));
    });
  });

  it('has one qanun course per natural from C2 to A5', () => {
    expect(qanun.courses).toHaveLength(27);
    expect(qanun.courses.map((c) => c.openSpec)).toEqual(
      qanun.courses.map((c) => noteSpecOf(simplestSpelling(c.open))),
    );
    expect(qanun.courses.every((c) => parseNoteSpec(c.openSpec).accidental.id === 'natural')).toBe(true);
    expect(new Set(qanun.courses.map((c) => c.nameAr)).size).toBe(27);
    for (const [name, spec] of [
      ['دو الغليظ', 'C2'],
      ['ري القرار', 'D3'],
      ['مي', 'E4'],
      ['دو الجواب', 'C5'],
      ['لا الجواب', 'A5'],
    ]) {
      expect(qanun.courses[courseIndexByName(name, qanun)].openSpec).toBe(spec);
    }
  });

  it('carries the detector and grading values of each instrument', () => {
    expect(INSTRUMENTS.map((i) => [i.id, i.audio.measured, i.audio.timingHonest, i.audio.segmentToleranceCents])).toEqual([
      ['oud', true, true, 30],
      ['oud6', true, true, 30],
      ['violin', true, false, 42],
      ['qanun', false, false, 30],
      ['voice', false, false, 35],
    ]);
    expect(voice.audio).toMatchObject({ minConfidence: 0.7, minNoteSeconds: 0.14 });
    expect(oud.audio.minConfidence).toBeUndefined();
    expect(detectorProfileOf(violin)).toEqual({ minHz: 170, maxHz: 3200, onsetFloor: 46, onsetSensitivity: 1.6 });
    expect(detectorProfileOf(qanun)).toEqual({ minHz: 60, maxHz: 1800, onsetFloor: 40, onsetSensitivity: 1.6 });
  });

  it('finds courses by name', () => {
    expect(courseIndexByName('ري', oud)).toBe(2);
    expect(courseIndexByName('ري', oud6)).toBe(3);
    expect(courseIndexByName('دو الغليظ', oud)).toBe(-1);
  });
});

describe('tuning presets', () => {
  it('offers the five and six course oud tunings', () => {
    expect(TUNING_PRESETS.map((p) => [p.id, p.nameAr, p.courses.length])).toEqual([
      ['arabic5', 'عربي — ٥ أوتار', 5],
      ['arabic6', 'عربي — ٦ أوتار (مع دو الغليظ)', 6],
    ]);
  });

  it.each([
    ['oud', 'arabic6', 6],
    ['oud', 'arabic5', 5],
    ['oud6', 'arabic5', 5],
    ['oud', 'unknown', 5],
    ['violin', 'arabic6', 4],
    ['qanun', 'arabic6', 27],
  ])('the tuner of %s with %s has %d courses', (id, tuning, count) => {
    expect(tunerCoursesOf(instrumentById(id), tuning)).toHaveLength(count);
  });
});

describe('oud positions', () => {
  it.each([
    // q, every position, preferred, its text
    ['Ed3', [{ course: 1, dastan: 6.5 }, { course: 2, dastan: 1.5 }], { course: 2, dastan: 1.5 }, 'وتر ري — بين الدستان ١ والذي يليه'],
    ['C4', [{ course: 3, dastan: 5 }, { course: 4, dastan: 0 }], { course: 4, dastan: 0 }, 'وتر دو مفتوح'],
    ['C3', [{ course: 0, dastan: 7 }, { course: 1, dastan: 3 }], { course: 1, dastan: 3 }, 'وتر لا — دستان ٣'],
    ['E2', [], null, null],
  ])('%s', (spec, all, preferred, text) => {
    expect(oudPositionsOf(q(spec))).toEqual(all);
    expect(preferredOudPosition(q(spec))).toEqual(preferred);
    if (preferred) expect(oudPositionText(preferred)).toBe(text);
  });

  it('prefers the lowest course when two positions share a dastan', () => {
    const twin = [
      { index: 0, nameAr: 'أ', openSpec: 'C3', open: 96 },
      { index: 1, nameAr: 'ب', openSpec: 'C3', open: 96 },
    ];
    expect(preferredOudPosition(100, twin)).toEqual({ course: 0, dastan: 2 });
  });

  it('honours the maximum dastan and other course lists', () => {
    expect(oudPositionsOf(q('F4'))).toEqual([{ course: 4, dastan: 5 }]);
    expect(oudPositionsOf(q('F4'), undefined, 10)).toEqual([
      { course: 3, dastan: 10 },
      { course: 4, dastan: 5 },
    ]);
    expect(preferredOudPosition(q('E2'), OUD6_COURSES)).toEqual({ course: 0, dastan: 4 });
  });

  it.each([
    [{ course: 2, dastan: 1.5 }, 103],
    [{ course: 2, dastan: 1.25 }, 103],
    [{ course: 0, dastan: 0 }, 82],
    [{ course: 4, dastan: 9 }, 138],
  ])('oudPitchOf %o is %d', (pos, expected) => {
    expect(oudPitchOf(pos)).toBe(expected);
  });

  it('refuses a course the oud does not have', () => {
    expect(() => oudPitchOf({ course: 5, dastan: 0 })).toThrow(new Error('وتر غير موجود: 5'));
    expect(oudPitchOf({ course: 5, dastan: 0 }, OUD6_COURSES)).toBe(q('C4'));
  });

  it.each([
    [{ course: 0, dastan: 0 }, 'وتر فا مفتوح'],
    [{ course: 2, dastan: 4 }, 'وتر ري — دستان ٤'],
    [{ course: 1, dastan: 6.5 }, 'وتر لا — بين الدستان ٦ والذي يليه'],
    [{ course: 7, dastan: 2 }, 'وتر  — دستان ٢'],
  ])('oudPositionText %o', (pos, text) => {
    expect(oudPositionText(pos)).toBe(text);
  });
});

describe('positions on any instrument', () => {
  it('finds a violin B4 only on the A string within the taught steps', () => {
    expect(positionsOf(q('B4'), violin)).toEqual([{ course: 2, step: 2 }]);
    expect(positionsOf(q('B4'), violin, 16)).toEqual([
      { course: 0, step: 16 },
      { course: 1, step: 9 },
      { course: 2, step: 2 },
    ]);
    expect(positionText(preferredPosition(q('B4'), violin)!, violin)).toBe('وتر لا — الإصبع ١ — الموضع الأول');
  });

  it('prefers the lowest string, not the shortest reach', () => {
    expect(preferredPosition(q('C4'), oud)).toEqual({ course: 3, step: 5 });
    expect(preferredOudPosition(q('C4'))).toEqual({ course: 4, dastan: 0 });
  });

  it.each([
    ['oud', 'Ed3', true],
    ['qanun', 'E4', true],
    ['qanun', 'Ed4', false],
    ['violin', 'F3', false],
    ['violin', 'B5', true],
    ['oud', 'C7', false],
  ])('on %s, %s playable: %s', (id, spec, playable) => {
    expect(isPlayable(q(spec), instrumentById(id))).toBe(playable);
    expect(preferredPosition(q(spec), instrumentById(id)) !== null).toBe(playable);
  });

  it.each([
    ['oud', q('F2'), q('C4') + 28],
    ['oud6', q('C2'), q('C4') + 28],
    ['violin', q('G3'), q('E5') + 32],
    ['qanun', q('C2'), q('A5')],
    ['voice', q('E2'), q('C6')],
  ])('%s plays from %d to %d', (id, low, high) => {
    expect(playableRange(instrumentById(id))).toEqual({ low, high });
  });
});

describe('violinFinger', () => {
  it.each([
    [0, 1, { position: 1, finger: 0, extended: false }],
    [1, 1, { position: 1, finger: 1, extended: true }],
    [2, 1, { position: 1, finger: 1, extended: false }],
    [1.5, 1, { position: 1, finger: 1, extended: true }],
    [3, 1, { position: 1, finger: 2, extended: true }],
    [7, 1, { position: 1, finger: 4, extended: true }],
    [8, 1, { position: 1, finger: 4, extended: false }],
    [9, 1, null],
    [0, 2, null],
    [2, 2, null],
    [4, 2, { position: 2, finger: 1, extended: false }],
    [10, 2, { position: 2, finger: 4, extended: false }],
    [11, 2, null],
    [-1, 1, null],
  ])('step %d in position %d', (step, position, expected) => {
    expect(violinFinger(step, position)).toEqual(expected);
  });

  it('starts in the first position', () => {
    expect(violinFinger(4)).toEqual({ position: 1, finger: 2, extended: false });
  });
});

describe('positionText', () => {
  it.each([
    ['oud open', oud, { course: 4, step: 0 }, 'وتر دو مفتوح'],
    ['oud whole dastan', oud, { course: 2, step: 4 }, 'وتر ري — دستان ٤'],
    ['oud given as a dastan', oud, { course: 2, dastan: 1.5 }, 'وتر ري — بين الدستان ١ والذي يليه'],
    ['oud6 counts the low C', oud6, { course: 0, step: 2 }, 'وتر دو الغليظ — دستان ٢'],
    ['violin open', violin, { course: 3, step: 0 }, 'وتر مي مفتوح'],
    ['violin finger', violin, { course: 1, step: 5 }, 'وتر ري — الإصبع ٣ — الموضع الأول'],
    ['violin quarter tone', violin, { course: 2, step: 1.5 }, 'وتر لا — الإصبع ١ — الموضع الأول — منخفضاً (ربع تون)'],
    ['violin past the fingers, fractional', violin, { course: 2, step: 8.5 }, 'وتر لا — الإصبع ٤ — الموضع الأول — منخفضاً (ربع تون)'],
    ['violin past the fingers', violin, { course: 2, step: 10 }, 'وتر لا'],
    ['qanun', qanun, { course: 14, step: 0 }, 'جوقة دو'],
    ['qanun low course', qanun, { course: 0, step: 0 }, 'جوقة دو الغليظ'],
    ['voice', voice, { course: 0, step: 0 }, ''],
    ['a missing course', oud, { course: 9, step: 0 }, 'وتر  مفتوح'],
  ])('%s', (_, instrument, position, expected) => {
    expect(positionText(position, instrument)).toBe(expected);
  });
});

describe('calibration and the effective instrument', () => {
  const now = Date.parse('2025-06-01T12:00:00Z');
  const daysAgo = (days: number) => new Date(now - days * 86_400_000).toISOString();
  const profile = (changes: Partial<MeasuredAudioProfile> = {}): MeasuredAudioProfile => ({
    minF0Hz: 80,
    maxF0Hz: 900,
    minConfidence: 0.62,
    minNoteSeconds: 0.11,
    segmentToleranceCents: 24,
    timingHonest: false,
    at: daysAgo(10),
    refA4: 440,
    device: null,
    ...changes,
  });
  const settingsWith = (p: MeasuredAudioProfile, extra: { refA4?: number; inputDevice?: string | null } = {}) => ({
    measuredAudio: { qanun: p },
    ...extra,
  });

  it.each([
    ['no profiles at all', {}, { kind: 'none' }],
    ['a profile for another instrument', { measuredAudio: { violin: profile() } }, { kind: 'none' }],
    ['another reference pitch', settingsWith(profile({ refA4: 442 })), { kind: 'otherReference', measuredAt: 442, now: 440 }],
    ['a changed reference pitch', settingsWith(profile(), { refA4: 443 }), { kind: 'otherReference', measuredAt: 440, now: 443 }],
    ['another device', settingsWith(profile({ device: 'USB Mic' })), { kind: 'otherDevice' }],
    ['the default device after a named one', settingsWith(profile(), { inputDevice: 'USB Mic' }), { kind: 'otherDevice' }],
    ['an unreadable time', settingsWith(profile({ at: 'yesterday-ish' })), { kind: 'none' }],
    ['89 days', settingsWith(profile({ at: daysAgo(89) })), { kind: 'good', profile: profile({ at: daysAgo(89) }) }],
    ['just under 90 days', settingsWith(profile({ at: daysAgo(89.99) })), { kind: 'good', profile: profile({ at: daysAgo(89.99) }) }],
    ['90 days', settingsWith(profile({ at: daysAgo(90) })), { kind: 'stale', profile: profile({ at: daysAgo(90) }), days: 90 }],
    ['400 days', settingsWith(profile({ at: daysAgo(400.5) })), { kind: 'stale', profile: profile({ at: daysAgo(400.5) }), days: 400 }],
  ])('%s', (_, settings, expected) => {
    expect(calibrationStatus('qanun', settings, now)).toEqual(expected);
  });

  it('checks the reference pitch before the device and the device before the time', () => {
    const wrongAll = profile({ refA4: 415, device: 'USB Mic', at: 'never' });
    expect(calibrationStatus('qanun', settingsWith(wrongAll), now).kind).toBe('otherReference');
    expect(calibrationStatus('qanun', settingsWith(profile({ device: 'USB Mic', at: 'never' })), now).kind).toBe(
      'otherDevice',
    );
  });

  it('accepts a Date as the time and a matching named device', () => {
    const p = profile({ device: 'USB Mic' });
    expect(calibrationStatus('qanun', settingsWith(p, { inputDevice: 'USB Mic' }), new Date(now))).toEqual({
      kind: 'good',
      profile: p,
    });
  });

  const can = { measureLatency: true };
  const cannot = { measureLatency: false };

  it.each([
    ['good', daysAgo(3)],
    ['stale', daysAgo(200)],
  ])('merges a %s profile into an unmeasured instrument, without timing', (_, at) => {
    const eff = effectiveInstrument(qanun, settingsWith(profile({ at, timingHonest: true })), now, can);
    expect(eff.audio).toEqual({
      ...qanun.audio,
      minF0Hz: 80,
      maxF0Hz: 900,
      minConfidence: 0.62,
      minNoteSeconds: 0.11,
      segmentToleranceCents: 24,
      measured: true,
      timingHonest: false,
    });
    expect(eff.courses).toBe(qanun.courses);
    expect(detectorProfileOf(eff)).toEqual({ minHz: 80, maxHz: 900, onsetFloor: 40, onsetSensitivity: 1.6 });
  });

  it.each([
    ['another reference pitch', settingsWith(profile({ refA4: 442 }))],
    ['another device', settingsWith(profile({ device: 'USB Mic' }))],
    ['no profile', {}],
  ])('leaves an unmeasured instrument ungraded with %s', (_, settings) => {
    expect(effectiveInstrument(qanun, settings, now, can).audio).toEqual(qanun.audio);
  });

  it('ignores a stored profile on an instrument measured by itself', () => {
    const eff = effectiveInstrument(oud, { measuredAudio: { oud: profile() } }, now, can);
    expect(eff.audio).toEqual(oud.audio);
  });

  it.each([
    ['oud', can, true],
    ['oud', cannot, false],
    ['violin', can, false],
    ['voice', can, false],
  ])('%s grades timing when latency can be measured (%o): %s', (id, caps, honest) => {
    expect(effectiveInstrument(instrumentById(id), {}, now, caps).audio.timingHonest).toBe(honest);
  });

  it('returns a new record and leaves the shared table alone', () => {
    const before = JSON.stringify(INSTRUMENTS);
    const eff = effectiveInstrument(qanun, settingsWith(profile()), now, cannot);
    expect(eff).not.toBe(qanun);
    expect(instrumentById('qanun').audio.measured).toBe(false);
    expect(JSON.stringify(INSTRUMENTS)).toBe(before);
  });

  it('reads the default reference pitch and device when settings leave them out', () => {
    const eff = effectiveInstrument(voice, { measuredAudio: { voice: profile() } }, now, can);
    expect(eff.audio.measured).toBe(true);
    expect(eff.audio.minConfidence).toBe(0.62);
  });
});
