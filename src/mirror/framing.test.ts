import { describe, expect, it } from 'vitest';
import { text } from '../messages/index.ts';
import { INSTRUMENTS, instrumentById } from '../music/index.ts';
import {
  FramingWindow,
  checkText,
  checklistLine,
  checklistTitle,
  disclaimerText,
  firstFailingCheck,
  framingText,
  framingVerdict,
  handNames,
  handsLine,
  mirrorCapabilities,
  setupChecks,
  startingText,
  unavailableText,
  type FramingQuality,
  type SetupCheckId,
} from './framing.ts';
import { FRET_POSE, PICK_POSE, pickAt, sceneFrames, strokeOffset } from './testHands.ts';
import { HandTrackSet, RoleAssigner } from './tracks.ts';
import { palmWidth } from './palm.ts';

const GOOD: FramingQuality = { detectionRate: 1, handScale: 0.1, luminance: 0.8, fps: 30 };

function filled(n: number, entry: (i: number) => { found: boolean; handScale: number; luminance?: number }, fps = 30): FramingWindow {
  const window = new FramingWindow();
  for (let i = 0; i < n; i++) window.push({ t: i / fps, ...entry(i) });
  return window;
}

describe('the framing window', () => {
  it('measures the share of frames with a hand, the mean scale of those with one, and the frame rate', () => {
    // 60 frames: only the last 45 count; every third has no hand, every other hand no roles (scale 0).
    const window = filled(60, (i) => ({ found: i % 3 !== 0, handScale: i % 2 === 0 ? 0.1 : 0 }), 25);
    const q = window.quality();
    expect(q.detectionRate).toBeCloseTo(30 / 45, 12);
    expect(q.handScale).toBeCloseTo(0.1, 12);
    expect(q.fps).toBeCloseTo(25, 9);
    expect(q.luminance).toBe(1);
  });

  it('keeps only the last 45 scales', () => {
    const window = filled(90, (i) => ({ found: true, handScale: i < 45 ? 0.5 : 0.1 }));
    expect(window.quality().handScale).toBeCloseTo(0.1, 12);
  });

  it.each([
    [0, false],
    [19, false],
    [20, true],
  ])('after %i frames is warm: %s', (n, warm) => {
    expect(filled(n, () => ({ found: true, handScale: 0.1 })).warm()).toBe(warm);
  });

  it('is warm at once over a window shorter than the warm-up', () => {
    const window = new FramingWindow(10);
    for (let i = 0; i < 10; i++) window.push({ t: i, found: true, handScale: 0.1 });
    expect(window.warm()).toBe(true);
  });

  it('has no rate from a single frame, and clears on reset', () => {
    const window = filled(1, () => ({ found: true, handScale: 0.1, luminance: 0 }));
    expect(window.quality().fps).toBe(0);
    window.reset();
    expect(window.quality()).toEqual({ detectionRate: 0, handScale: 0, luminance: 1, fps: 0 });
    expect(window.warm()).toBe(false);
  });

  it('moves luminance 10 % of the way per sample: a blackout takes 17 samples to read as dark', () => {
    const window = filled(30, () => ({ found: true, handScale: 0.1 }));
    const lum: number[] = [];
    for (let i = 0; i < 17; i++) {
      window.push({ t: 1 + i, found: true, handScale: 0.1, luminance: 0 });
      // Frames without a sample leave the value alone.
      window.push({ t: 1 + i + 0.5, found: true, handScale: 0.1 });
      lum.push(window.quality().luminance);
    }
    expect(lum[0]).toBeCloseTo(0.9, 12);
    expect(lum[15]).toBeCloseTo(0.9 ** 16, 12);
    expect(lum[15]).toBeGreaterThan(0.18);
    expect(lum[16]).toBeLessThan(0.18);
    const dark = filled(1, () => ({ found: true, handScale: 0.1, luminance: 0.05 }));
    expect(dark.quality().luminance).toBeCloseTo(0.9 + 0.005, 12);
  });
});

describe('the framing verdict', () => {
  it.each([
    ['a good picture', {}, []],
    ['a dim room', { luminance: 0.17 }, ['tooDark']],
    ['just light enough', { luminance: 0.18 }, []],
    ['a far camera', { handScale: 0.05 }, ['tooFar']],
    ['no measured scale (roles unknown)', { handScale: 0 }, []],
    ['a near camera', { handScale: 0.46 }, ['tooClose']],
    ['a slow camera', { fps: 14 }, ['tooSlow']],
    ['hands mostly unseen', { detectionRate: 0.5 }, ['noHand']],
    ['everything wrong, far', { luminance: 0.1, handScale: 0.01, fps: 5, detectionRate: 0.1 }, ['tooDark', 'tooFar', 'tooSlow', 'noHand']],
    ['near, slow and handless', { handScale: 0.9, fps: 5, detectionRate: 0.1 }, ['tooClose', 'tooSlow', 'noHand']],
  ] as const)('%s', (_, change, issues) => {
    const verdict = framingVerdict({ ...GOOD, ...change });
    expect(verdict.issues).toEqual(issues);
    expect(verdict.ok).toBe(issues.length === 0);
    expect(verdict.primary).toBe(issues[0] ?? null);
  });

  it.each([
    [false, {}, 'أضبط الإطار…', false],
    [true, {}, 'الإطار جيّد', true],
    [true, { luminance: 0.1, fps: 5 }, 'الغرفة معتمة — أضئ ضوءاً من أمامك', false],
    [true, { handScale: 0.03 }, 'أنت بعيد — قرّب الكاميرا أو اقترب منها', false],
    [true, { handScale: 0.5 }, 'أنت قريب جداً — أبعد الكاميرا قليلاً', false],
    [true, { fps: 10 }, 'الكاميرا بطيئة — أغلق البرامج الأخرى', false],
    [true, { detectionRate: 0 }, 'لا أرى يديك — اجعل العود والكاميرا متقابلين', false],
  ] as const)('warm %s, %o reads "%s"', (warm, change, words, ok) => {
    const line = framingText(warm, framingVerdict({ ...GOOD, ...change }));
    expect(line).toEqual({ text: words, ok, mark: ok ? '✓' : '✗' });
  });
});

describe('what the mirror does on each instrument', () => {
  it.each([
    ['oud', true, true, 'يد الزند', 'يد الريشة'],
    ['oud6', true, true, 'يد الزند', 'يد الريشة'],
    ['violin', true, false, 'اليد على الرقبة', 'يد القوس'],
    ['qanun', false, false, null, null],
    ['voice', false, false, null, null],
  ])('%s: roles %s, measurements and authority %s', (id, roles, measures, fretting, picking) => {
    const caps = mirrorCapabilities(instrumentById(id));
    expect(caps).toMatchObject({ mirror: true, roles, measurements: measures, authority: measures });
    expect(handNames(caps)).toEqual(fretting ? { fretting, picking } : null);
  });

  it('names a plucked instrument with a position layout like the oud', () => {
    expect(mirrorCapabilities({ excitation: 'plucked', layout: 'position' })).toEqual(mirrorCapabilities(instrumentById('oud')));
    expect(INSTRUMENTS.every((i) => mirrorCapabilities(i).mirror)).toBe(true);
  });

  it.each([
    ['oud', 0, false, 'لا أرى يداً'],
    ['oud', 2, true, 'يد الزند · يد الريشة'],
    ['oud', 2, false, 'لم أميّز اليدين بعد — حرّك ريشتك قليلاً'],
    ['violin', 2, true, 'اليد على الرقبة · يد القوس'],
    ['violin', 1, false, 'لم أميّز اليدين بعد — حرّك ريشتك قليلاً'],
    ['qanun', 2, false, 'أرى يديك'],
    ['voice', 1, false, 'أرى يديك'],
    ['voice', 0, false, 'لا أرى يداً'],
  ])('%s with %i hands, roles known %s: "%s"', (id, hands, known, line) => {
    expect(handsLine(hands, { known }, mirrorCapabilities(instrumentById(id)))).toBe(line);
  });
});

describe('the checklist before playing', () => {
  const ids = (id: string) => setupChecks({ quality: GOOD, roles: { known: true }, handsSeen: 2, warm: true, namesHands: mirrorCapabilities(instrumentById(id)).roles }).map((c) => c.id);

  it.each([
    ['oud', ['light', 'distance', 'bothHands', 'roles']],
    ['violin', ['light', 'distance', 'bothHands', 'roles']],
    ['qanun', ['light', 'distance', 'bothHands']],
    ['voice', ['light', 'distance', 'bothHands']],
  ])('has these checks on the %s', (id, want) => {
    expect(ids(id)).toEqual(want);
  });

  it.each([
    ['all good', {}, 2, true, true, null],
    ['not warm yet', {}, 2, true, false, 'light'],
    ['a dim room', { luminance: 0.1 }, 2, true, true, 'light'],
    ['too far', { handScale: 0.05 }, 2, true, true, 'distance'],
    ['no scale measured', { handScale: 0 }, 2, true, true, 'distance'],
    ['just at the near limit', { handScale: 0.45 }, 2, true, true, null],
    ['one hand in the frame', {}, 1, true, true, 'bothHands'],
    ['two hands now but mostly unseen', { detectionRate: 0.5 }, 2, true, true, 'bothHands'],
    ['hands not told apart', {}, 2, false, true, 'roles'],
  ] as const)('%s: first failing %s', (_, change, handsSeen, known, warm, first) => {
    const checks = setupChecks({ quality: { ...GOOD, ...change }, roles: { known }, handsSeen, warm, namesHands: true });
    expect(firstFailingCheck(checks)).toBe(first);
    if (!warm) expect(checks.every((c) => !c.ok)).toBe(true);
  });

  it.each([
    ['light', 'الإضاءة كافية', 'أضئ ضوءاً من أمامك، لا من خلفك'],
    ['distance', 'المسافة مناسبة', 'اجلس بحيث يظهر العود كاملاً وتظهر يداك واضحتين'],
    ['bothHands', 'أرى يديك الاثنتين', 'أدر الكاميرا حتى تظهر يد الزند ويد الريشة معاً'],
    ['roles', 'ميّزت يد الزند من يد الريشة', 'حرّك ريشتك قليلاً — أميّز اليدين من حركتهما لا من شكلهما'],
  ] as const)('words the %s check, with its fix while it fails', (id: SetupCheckId, label, fix) => {
    expect(checkText(id)).toEqual({ text: label, fix });
    expect(checklistLine({ id, ok: true })).toBe(`✓ ${label}`);
    expect(checklistLine({ id, ok: false })).toBe(`• ${label} — ${fix}`);
  });

  it('has its title, the line below it and the camera’s own states worded', () => {
    expect(checklistTitle()).toBe('اضبط وضعك قبل أن تبدأ');
    expect(disclaimerText()).toBe(
      'هذه الصورة، لا جلستك. لا أستطيع الحكم على رسغك ولا على إبهامك خلف الزند ولا على أيّ دستان يقف إصبعك — تلك لأستاذك ولأذنك.',
    );
    expect(startingText()).toBe('جارٍ فتح الكاميرا…');
    expect(unavailableText('noDevice')).toBe('لم أجد كاميرا متّصلة');
    expect(unavailableText('modelMissing').startsWith('ملفات المرآة غير مثبّتة — ')).toBe(true);
    for (const reason of ['unsupported', 'denied', 'failed'] as const) expect(text(`mirror.unavailable.${reason}`)).not.toContain('mirror.');
  });
});

describe('framing a generated picture', () => {
  /** Runs the per-frame steps the mirror view runs, and reads the checklist at the end. */
  function watch(scale: number, seconds = 2) {
    const frames = sceneFrames({
      seconds,
      fretting: () => ({ ...FRET_POSE, width: scale }),
      picking: (t) => pickAt(strokeOffset(t, [0.3, 0.7, 1.1, 1.5], 0.8), { ...PICK_POSE, width: scale }),
      jitter: 0.0005,
    });
    const set = new HandTrackSet();
    const roles = new RoleAssigner();
    const window = new FramingWindow();
    let known = false;
    for (const frame of frames) {
      set.update(frame.hands, frame.t);
      const r = roles.update(set.histories());
      known = r.known;
      window.push({ t: frame.t, found: frame.hands.length > 0, handScale: r.known && r.fretting ? palmWidth(r.fretting) : 0 });
    }
    const last = frames[frames.length - 1];
    return setupChecks({ quality: window.quality(), roles: { known }, handsSeen: last.hands.length, warm: window.warm(), namesHands: true });
  }

  it.each([
    ['a well placed camera', 0.1, null],
    ['a camera too far', 0.04, 'distance'],
    ['a camera too close', 0.5, 'distance'],
  ])('%s', (_, scale, first) => {
    expect(firstFailingCheck(watch(scale))).toBe(first);
  });

  it('checks nothing as passed in the first frames', () => {
    expect(watch(0.1, 0.5).every((c) => !c.ok)).toBe(true);
  });

  it('lets one hand alone pass the framing but not the checklist', () => {
    const window = new FramingWindow();
    for (let i = 0; i < 30; i++) window.push({ t: i / 30, found: true, handScale: 0 });
    expect(window.verdict().ok).toBe(true);
    const checks = setupChecks({ quality: window.quality(), roles: { known: false }, handsSeen: 1, warm: true, namesHands: true });
    expect(checks.find((c) => c.id === 'bothHands')!.ok).toBe(false);
  });
});
