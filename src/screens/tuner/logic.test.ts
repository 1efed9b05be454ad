import { describe, expect, it } from 'vitest';
import { effectiveInstrument, frequencyOfQ, instrumentById } from '../../music/index.ts';
import {
  SETTLE_FRAMES,
  SETTLE_SECONDS,
  SILENT,
  drillNotes,
  frequencyText,
  isSettling,
  needleToneOf,
  settleFrame,
  settleOnset,
  silentVerdict,
  type Settling,
  tunerModeOf,
  tunerReading,
  tunerStrings,
  tunerUnavailableReason,
  verdictOf,
  verdictText,
  withTunedCourse,
} from './logic.ts';
import { measuredProfile } from '../../music/testing.ts';

const frame = (f0: number | null) => ({ t: 0, f0, conf: 1, rms: 0.1 });
const detuned = (q: number, cents: number, refA4 = 440) => frequencyOfQ(q, refA4) * 2 ** (cents / 1200);

describe('tuner reading and advice', () => {
  it.each([
    [0, 'مضبوط'],
    [-8, 'مضبوط'],
    [8, 'مضبوط'],
    [-9, 'منخفض — شدّ الوتر'],
    [9, 'مرتفع — أرخِ الوتر'],
    [-20, 'منخفض — شدّ الوتر'],
  ])('automatic: %d cents from the nearest note reads %s', (cents, verdict) => {
    const r = tunerReading(frame(detuned(103, cents)), 440, null)!;
    expect(r.target).toBe(103);
    expect(r.cents).toBeCloseTo(cents, 6);
    expect(verdictText(verdictOf(r.cents))).toBe(verdict);
  });

  it('measures from the chosen string, however far, and not from the nearest note', () => {
    const r = tunerReading(frame(frequencyOfQ(104)), 440, 100)!; // E3 against the D3 string
    expect(r.target).toBe(100);
    expect(r.cents).toBeCloseTo(200, 6);
    expect(verdictText(verdictOf(r.cents))).toBe('مرتفع — أرخِ الوتر');
    const auto = tunerReading(frame(frequencyOfQ(104)), 440, null)!;
    expect([auto.target, Math.round(auto.cents)]).toEqual([104, 0]);
  });

  it('follows the reference pitch', () => {
    const r = tunerReading(frame(detuned(138, -5, 442)), 442, null)!;
    expect([r.target, Math.round(r.cents)]).toEqual([138, -5]);
  });

  it.each([null, 0])('has no reading for a frame with f0 %s, and then waits', (f0) => {
    expect(tunerReading(frame(f0), 440, null)).toBeNull();
    expect(tunerReading(null, 440, 100)).toBeNull();
    expect(verdictText(verdictOf(null))).toBe('بانتظار الصوت…');
  });

  it('marks a course tuned once, within 12 cents', () => {
    const none = new Set<number>();
    expect(withTunedCourse(none, 3, 13)).toBe(none);
    expect(withTunedCourse(none, 3, null)).toBe(none);
    const once = withTunedCourse(none, 3, -12);
    expect([...once]).toEqual([3]);
    expect([...withTunedCourse(once, 3, 40)]).toEqual([3]);
  });
});

describe('tuner strings and read-outs', () => {
  it('offers the preset courses for the oud, an unknown tuning meaning five courses', () => {
    const oud = instrumentById('oud');
    expect(tunerStrings(oud, 'arabic6').map((s) => [s.nameAr, s.written, s.open])).toEqual([
      // Written where oud players read them, an octave above the open pitch.
      ['دو الغليظ', 'C3', 72],
      ['فا', 'F3', 82],
      ['لا', 'A3', 90],
      ['ري', 'D4', 100],
      ['صول', 'G4', 110],
      ['دو', 'C5', 120],
    ]);
    expect(tunerStrings(oud, 'nonsense').map((s) => s.written)).toEqual(['F3', 'A3', 'D4', 'G4', 'C5']);
    expect(tunerStrings(instrumentById('violin'), 'arabic6').map((s) => s.written)).toEqual(['G3', 'D4', 'A4', 'E5']);
  });

  it('gives the qanun its courses in order, lowest first', () => {
    const list = tunerStrings(instrumentById('qanun'), 'arabic5');
    expect(list).toHaveLength(27);
    expect(list.map((s) => s.index)).toEqual([...list.keys()]);
    expect([list[0].nameAr, list[0].written, list.at(-1)!.nameAr, list.at(-1)!.written]).toEqual([
      'دو الغليظ',
      'C2',
      'لا الجواب',
      'A5',
    ]);
    expect(list.every((s, i) => i === 0 || s.open > list[i - 1].open)).toBe(true);
  });

  it.each([
    [146.83238, 'arabic', '١٤٦٫٨'],
    [146.83238, 'western', '146.8'],
    [440, 'western', '440.0'],
    [440, 'arabic', '٤٤٠٫٠'],
    [82.449, 'western', '82.4'],
  ] as const)('writes %d Hz in %s digits as %s', (hz, digits, out) => {
    expect(frequencyText(hz, digits)).toBe(out);
  });

  it('drills sikah and the B half-flat in two octaves', () => {
    expect(drillNotes().map((n) => [n.q, n.label, n.written])).toEqual([
      [127, 'سيكاه', 'E𝄳4'],
      [141, 'أوج', 'B𝄳4'],
      [103, 'قرار سيكاه', 'E𝄳3'],
      [117, 'عراق', 'B𝄳3'],
    ]);
    // On the oud the same sounds are named and written an octave up.
    expect(drillNotes(24).map((n) => [n.q, n.label, n.written])).toEqual([
      [127, 'بزرك', 'E𝄳5'],
      [141, 'جواب أوج', 'B𝄳5'],
      [103, 'سيكاه', 'E𝄳4'],
      [117, 'أوج', 'B𝄳4'],
    ]);
  });
});

describe('which tuner an instrument gets', () => {
  const caps = { engine: 'browser', listen: true, measureLatency: false, recordUsage: false, chooseInput: false } as const;
  const now = new Date('2026-03-01T00:00:00Z').getTime();

  it.each([
    ['oud', 'string'],
    ['oud6', 'string'],
    ['violin', 'string'],
    ['voice', 'unsupported'],
    ['qanun', 'unmeasured'],
  ])('%s → %s', (id, mode) => {
    expect(tunerModeOf(instrumentById(id))).toBe(mode);
  });

  it('gives the calibrated qanun the course tuner', () => {
    const settings = { refA4: 440, inputDevice: null, measuredAudio: { qanun: measuredProfile({ at: '2026-02-20T00:00:00Z' }) } };
    const qanun = effectiveInstrument(instrumentById('qanun'), settings, now, caps);
    expect(tunerModeOf(qanun)).toBe('course');
    expect(tunerUnavailableReason(qanun)).toBeNull();
  });

  it('explains why', () => {
    expect(tunerUnavailableReason(instrumentById('voice'))).toBe('الدوزان يحتاج أوتاراً مفتوحة، والصوت لا يُدوزَن — يُدرَّب.');
    expect(tunerUnavailableReason(instrumentById('qanun'))).toBe(
      'الدوزان يحكم بـ±٨ سنتات، ولا أضمن هذه الدقّة قبل أن أقيس كيف أسمع القانون.',
    );
  });
});

describe('letting a pluck settle before it is read', () => {
  const HOP = 512 / 48000;
  const G3 = frequencyOfQ(110);
  type Step = ['frame', number, number | null, number?] | ['onset', number];
  /** `n` frames from `t`, one hop apart, at `cents` from G3 (null: silence). */
  const run = (t: number, n: number, cents: number | null | ((i: number) => number), conf = 0.99): Step[] =>
    Array.from({ length: n }, (_, i) => ['frame', t + i * HOP, typeof cents === 'function' ? cents(i) : cents, conf]);
  const play = (steps: Step[], from: Settling = SILENT) =>
    steps.reduce<Settling>(
      (s, step) =>
        step[0] === 'onset'
          ? settleOnset(s, { t: step[1], strength: 100 })
          : settleFrame(s, { t: step[1], f0: step[2] == null ? null : G3 * 2 ** (step[2] / 1200), conf: step[3] ?? 0.99, rms: 0.1 }),
      from,
    );
  const shown = (s: Settling) => (s.f0 == null ? null : Math.round(1200 * Math.log2(s.f0 / G3) * 10) / 10);
  // Frames within the settling time of an attack at t = 0, and enough steady frames after it.
  const gate = Math.ceil(SETTLE_SECONDS / HOP);
  const steady = (cents: number, t = 0) => run(t, gate + SETTLE_FRAMES, cents);

  it.each<[string, Step[], number | null, boolean]>([
    ['nothing heard yet', [], null, false],
    ['sound from silence is not read during its attack, however steady', run(0, gate, -15), null, true],
    ['one frame short of a steady run after the attack', run(0, gate + SETTLE_FRAMES - 1, -15), null, true],
    ['a steady run after the attack reads its median', steady(-15), -15, false],
    ['the sharp start of a pluck is never read', run(0, gate + SETTLE_FRAMES, (i) => (i < gate ? 5 : -15)), -15, false],
    // A glide of 3 cents a frame is still moving: not a reading.
    ['a pitch still gliding is not read', run(0, gate + 12, (i) => 20 - 3 * i), null, true],
    [
      'an unsure frame breaks the run',
      [...run(0, gate + 3, -15), ...run((gate + 3) * HOP, 1, -15, 0.5), ...run((gate + 4) * HOP, 5, -15)],
      null,
      true,
    ],
    ['silence clears the reading', [...steady(-15), ['frame', 1, null]], null, false],
    // Attacks come a hop or two after the frames they began in.
    ['a new pluck keeps the last reading through its attack', [...steady(-15), ['onset', 1], ...run(1, gate, 5)], -15, false],
    ['and replaces it once settled', [...steady(-15), ['onset', 1], ...steady(-3, 1)], -3, false],
    [
      'an attack reported late, from before the sound began, does not shorten the wait',
      [...run(0, 1, -15), ['onset', -0.2], ...run(HOP, gate + SETTLE_FRAMES - 2, -15)],
      null,
      true,
    ],
    ['an attack in silence waits for the sound', [['onset', 0], ...run(0.001, gate - 1, -15)], null, true],
  ])('%s', (_, steps, cents, settling) => {
    const s = play(steps);
    expect(shown(s)).toBe(cents);
    expect(isSettling(s)).toBe(settling);
  });

  it('follows a peg turned slowly while the string rings', () => {
    const s = play([...steady(-15), ...run((gate + SETTLE_FRAMES) * HOP, 40, (i) => -15 + 0.25 * i)]);
    expect(shown(s)).toBeCloseTo(-15 + 0.25 * 36.5, 0);
  });
});

describe('what the screen says without a reading, and the colour of the dot', () => {
  it.each([
    [false, false, 'اضغط «ابدأ» لأستمع إليك'],
    [false, true, 'اضغط «ابدأ» لأستمع إليك'],
    [true, false, 'بانتظار الصوت…'],
    [true, true, 'أسمعك… أنتظر أن يستقرّ الوتر'],
  ])('listening %s, settling %s: %s', (listening, settling, words) => {
    expect(verdictText(silentVerdict(listening, settling))).toBe(words);
  });

  it.each([
    [null, 'none'],
    [0, 'excellent'],
    [-8, 'excellent'],
    [8.4, 'excellent'],
    // The words say low or high here: the dot is not green.
    [-8.6, 'good'],
    [-14, 'good'],
    [25, 'good'],
    [-26, 'review'],
    [200, 'review'],
  ] as const)('%s cents: dot %s', (cents, tone) => {
    expect(needleToneOf(verdictOf(cents), cents)).toBe(tone);
  });

  it('colours a qanun course by its own looser tolerance', () => {
    expect(needleToneOf(verdictOf(-12, 12), -12)).toBe('excellent');
    expect(needleToneOf(verdictOf(-13, 12), -13)).toBe('good');
  });
});
