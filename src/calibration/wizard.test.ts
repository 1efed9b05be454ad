import { describe, expect, it } from 'vitest';
import type { PitchFrame } from '../engine/types.ts';
import { calibrationStatus, effectiveInstrument, instrumentById, INSTRUMENTS } from '../music/index.ts';
import { CalibrationWizard, calibrationSteps, evaluateCalibration, failureTexts, percentile, type Takes } from './wizard.ts';

const HOP = 1 / 90;
/** Frames at the detector's rate, from a per-index pitch (null unvoiced) and confidence. */
function frames(count: number, f0: (i: number) => number | null, conf: (i: number) => number = () => 0.9): PitchFrame[] {
  return Array.from({ length: count }, (_, i) => ({ t: i * HOP, f0: f0(i), conf: conf(i), rms: 0.05 }));
}
const take = (fs: PitchFrame[]) => ({ frames: fs, onsets: [] });
const centsUp = (hz: number, cents: number) => hz * 2 ** (cents / 1200);

/** A clean run: a quiet room, a steady 220 Hz, low 98 Hz, high 440 Hz. */
function cleanTakes(): Takes {
  return {
    silence: take(frames(270, () => null, () => 0)),
    sustain: take(frames(450, (i) => centsUp(220, [0, 4, -4][i % 3]), () => 0.9)),
    low: take(frames(360, () => 98)),
    high: take(frames(360, () => 440)),
    attacks: take(frames(540, () => 220)),
  };
}

describe('percentile', () => {
  it.each([
    [[], 0.5, 0],
    [[5, 1, 3], 0.5, 3],
    [[1, 2, 3, 4], 0.5, 3], // nearest rank: round(1.5) = 2
    [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 0.95, 10],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 0.1, 2],
  ])('%j at %d is %d', (values, p, expected) => expect(percentile(values, p)).toBe(expected));
});

describe('evaluateCalibration', () => {
  it('turns a clean run into the detector numbers', () => {
    const ev = evaluateCalibration(cleanTakes());
    if (!ev.ok) throw new Error(JSON.stringify(ev.failure));
    expect(ev.result.minF0Hz).toBeCloseTo(88.2, 6);
    expect(ev.result.maxF0Hz).toBeCloseTo(484, 6);
    expect(ev.result.segmentToleranceCents).toBe(10); // spread 4 limited up to 10
    expect(ev.result.minConfidence).toBe(0.45); // (0 + 0.9) / 2
    expect(ev.result.minNoteSeconds).toBe(0.06); // settles at once
    expect(ev.result.timingHonest).toBe(false);
    expect(ev.result.evidence).toEqual({ roomConf: 0, soundingConf: 0.9, spreadCents: 4, settleSeconds: 0, frames: 270 + 450 + 360 + 360 + 540 });
  });

  it.each([
    ['an empty room take', { silence: take([]) }, 'silence'],
    ['an empty low take', { low: take([]) }, 'low'],
    ['a missing high take', { high: undefined }, 'high'],
    ['an unvoiced sustain', { sustain: take(frames(100, () => null, () => 0.1)) }, 'sustain'],
  ])('fails silent on %s', (_, change, step) => {
    expect(evaluateCalibration({ ...cleanTakes(), ...change })).toEqual({ ok: false, failure: { kind: 'silent', take: step } });
  });

  it('fails when the room is as confident as the playing', () => {
    const takes = { ...cleanTakes(), silence: take(frames(100, () => 300, () => 0.92)) };
    expect(evaluateCalibration(takes)).toEqual({ ok: false, failure: { kind: 'indistinguishable', roomConf: 0.92, soundingConf: 0.9 } });
  });

  it.each([
    [50, false, 40],
    [49.6, true, 40],
    [25, true, 25],
  ])('a sustain wobbling %d cents passes: %s', (cents, passes, tolerance) => {
    // Half the frames on the centre, the other half off by the wobble: the 90th percentile is the wobble.
    const sustain = take(frames(400, (i) => (i < 200 ? 220 : centsUp(220, i % 2 ? cents : -cents))));
    const ev = evaluateCalibration({ ...cleanTakes(), sustain });
    if (passes) expect(ev.ok && ev.result.segmentToleranceCents).toBe(tolerance);
    else expect(ev).toEqual({ ok: false, failure: { kind: 'tooUnstable', spreadCents: 50, limitCents: 50 } });
  });

  it('measures the settle time from the first run of steady frames', () => {
    // A scoop of 30 wild frames, then steady: settles at frame 30.
    const sustain = take(frames(300, (i) => (i < 30 ? centsUp(220, i % 2 ? 300 : -300) : 220)));
    const ev = evaluateCalibration({ ...cleanTakes(), sustain });
    expect(ev.ok && ev.result.minNoteSeconds).toBe(Math.round(30 * HOP * 100) / 100);
  });

  it('takes the whole voiced length when the note never holds still long enough', () => {
    // 17 in, one out, repeatedly: never 18 in a row; spread stays under a quarter tone.
    const sustain = take(frames(180, (i) => (i % 18 === 17 ? centsUp(220, 45) : 220)));
    const ev = evaluateCalibration({ ...cleanTakes(), sustain });
    expect(ev.ok && ev.result.minNoteSeconds).toBe(Math.round(179 * HOP * 100) / 100);
  });

  it.each([
    ['low above high', frames(50, () => 500), frames(50, () => 440)],
    ['no voiced low frame', frames(50, () => null, () => 0), frames(50, () => 440)],
  ])('fails noRange with %s', (_, low, high) => {
    const ev = evaluateCalibration({ ...cleanTakes(), low: take(low), high: take(high) });
    expect(!ev.ok && ev.failure.kind).toBe('noRange');
  });
});

describe('failure texts', () => {
  const played = instrumentById('qanun')!;
  it.each([
    [{ kind: 'silent', take: 'low' } as const, 'لم يصل صوت في خطوة «أغلظ نغمة».'],
    [{ kind: 'tooUnstable', spreadCents: 63, limitCents: 50 } as const, 'اهتزاز نغمتك 63 سنتاً، والربع تون 50.'],
    [{ kind: 'noRange', lowHz: 0, highHz: 0 } as const, 'لم يتبيّن فرق بين أغلظ نغمة وأحدّها.'],
  ])('%j', (failure, message) => expect(failureTexts(failure, played).messageAr).toBe(message));

  it('speaks of the voice to a singer and gives the confidences with two decimals', () => {
    expect(failureTexts({ kind: 'tooUnstable', spreadCents: 63, limitCents: 50 }, { excitation: 'sung' }).messageAr).toMatch(/^اهتزاز صوتك 63/u);
    expect(failureTexts({ kind: 'indistinguishable', roomConf: 0.8, soundingConf: 0.75 }, played).detailAr).toMatch(/^ثقة الغرفة ٠٫٨٠ وثقة العزف ٠٫٧٥\. /u);
  });
});

describe('steps', () => {
  it('adds the attacks only where attacks separate notes, and asks singers to sing', () => {
    const withAttacks = INSTRUMENTS.find((i) => i.audio.onsetsSeparateNotes)!;
    const without = INSTRUMENTS.find((i) => !i.audio.onsetsSeparateNotes)!;
    expect(calibrationSteps(withAttacks).map((s) => s.key)).toEqual(['silence', 'sustain', 'low', 'high', 'attacks']);
    expect(calibrationSteps(without).map((s) => s.key)).toEqual(['silence', 'sustain', 'low', 'high']);
    const sung = calibrationSteps({ excitation: 'sung', audio: without.audio });
    expect(sung[1].requestAr).toBe('غنِّ نغمةً واحدة مريحة، وامْدُدها ثابتةً ما استطعت.');
    expect(sung[0].requestAr).toBe('لا تعزف ولا تتكلم. أقيس ضجيج غرفتك.');
  });
});

describe('CalibrationWizard', () => {
  const status = { listening: false, metronome: false, sampleRate: 48000, deviceName: null, messageAr: null };
  const qanun = instrumentById('qanun')!;
  const conditions = { refA4: 440, device: null, at: '2026-12-01T10:00:00.000Z' };

  /** Drives a whole run, feeding each step's frames at 10 ms steps of the clock. */
  function run(wizard: CalibrationWizard, takes: Takes) {
    expect(wizard.start(status)).toEqual([{ kind: 'startListening' }]);
    wizard.listening({ ok: true, messageAr: null }, 0);
    const commands = [];
    let now = 0;
    const countdown: number[] = [];
    for (const step of wizard.steps) {
      const fs = takes[step.key]?.frames ?? [];
      let fed = 0;
      while (wizard.state.phase === 'recording' && wizard.steps[wizard.state.stepIndex] === step) {
        if (wizard.state.stepIndex === 0 && !countdown.includes(wizard.state.secondsLeft)) countdown.push(wizard.state.secondsLeft);
        if (fed < fs.length) wizard.frame(fs[fed++]);
        now += 10;
        commands.push(...wizard.tick(now));
      }
      while (wizard.state.phase === 'gap') {
        wizard.frame(fs[0] ?? { t: 0, f0: 999, conf: 1, rms: 1 }); // a frame between steps belongs to no take
        now += 10;
        commands.push(...wizard.tick(now));
      }
    }
    return { commands, countdown };
  }

  it('measures a clean qanun run into a profile that makes the qanun measured', () => {
    const wizard = new CalibrationWizard(qanun);
    const { commands, countdown } = run(wizard, cleanTakes());
    expect(countdown).toEqual([3, 2, 1]);
    expect(commands).toEqual([{ kind: 'stopListening' }]);
    expect(wizard.state.phase).toBe('measuring');
    const stored = wizard.measure(conditions);
    expect(wizard.state.phase).toBe('done');
    const profile = stored[0].kind === 'store' ? stored[0].profile : null;
    expect(profile).toMatchObject({ minF0Hz: expect.closeTo(88.2, 6), refA4: 440, device: null, at: conditions.at, timingHonest: false });
    expect(profile).not.toHaveProperty('evidence');
    const settings = { measuredAudio: { qanun: profile! }, refA4: 440, inputDevice: null };
    expect(qanun.audio.measured).toBe(false);
    expect(calibrationStatus('qanun', settings, Date.parse(conditions.at)).kind).toBe('good');
    const effective = effectiveInstrument(qanun, settings, Date.parse(conditions.at), { measureLatency: true });
    expect(effective.audio).toMatchObject({ measured: true, minF0Hz: profile!.minF0Hz, segmentToleranceCents: 10 });
  });

  it.each([
    ['a silent step', { ...cleanTakes(), low: take([]) }, 'لم يصل صوت في خطوة «أغلظ نغمة».'],
    ['an unstable step', { ...cleanTakes(), sustain: take(frames(200, (i) => centsUp(220, i % 2 ? 80 : -80))) }, 'اهتزاز نغمتك 160 سنتاً، والربع تون 50.'], // the centre lands on one side, 160 cents from the other,
    ['no range', { ...cleanTakes(), high: take(frames(100, () => 98)) }, 'لم يتبيّن فرق بين أغلظ نغمة وأحدّها.'],
  ])('stores nothing after %s and says why', (_, takes, message) => {
    const wizard = new CalibrationWizard(qanun);
    run(wizard, takes);
    expect(wizard.measure(conditions)).toEqual([]);
    expect(wizard.state).toMatchObject({ phase: 'refused', messageAr: message });
  });

  it('refuses a processed input, prefixing the message while listening is on', () => {
    const wizard = new CalibrationWizard(qanun);
    wizard.start(status);
    wizard.listening({ ok: true, messageAr: null }, 0);
    expect(wizard.status(status)).toEqual([]); // the noted status again changes nothing
    expect(wizard.status({ ...status, listening: true })).toEqual([]); // no message, no abort
    expect(wizard.status({ ...status, listening: true, messageAr: 'معالجة' })).toEqual([{ kind: 'stopListening' }]);
    expect(wizard.state).toEqual({ phase: 'refused', messageAr: 'لا يمكن حفظ معايرة موثوقة بهذا الإدخال. معالجة', detailAr: null });
    expect(wizard.measure(conditions)).toEqual([]);
  });

  it('shows a failing input alone, and a refused listening request', () => {
    const wizard = new CalibrationWizard(qanun);
    wizard.start(status);
    wizard.status({ ...status, messageAr: 'انقطع الميكروفون' });
    expect(wizard.state).toMatchObject({ phase: 'refused', messageAr: 'انقطع الميكروفون' });
    wizard.start(status);
    wizard.listening({ ok: false, messageAr: 'رُفض الإذن' }, 0);
    expect(wizard.state).toMatchObject({ phase: 'refused', messageAr: 'رُفض الإذن' });
  });

  it('ignores a second press during a run and returns to the start on stop', () => {
    const wizard = new CalibrationWizard(qanun);
    wizard.start(status);
    wizard.listening({ ok: true, messageAr: null }, 0);
    wizard.tick(1500);
    expect(wizard.start(status)).toEqual([]);
    expect(wizard.state).toEqual({ phase: 'recording', stepIndex: 0, secondsLeft: 2 });
    expect(wizard.stop()).toEqual([{ kind: 'stopListening' }]);
    expect(wizard.state).toEqual({ phase: 'idle' });
    expect(wizard.tick(99_000)).toEqual([]);
  });
});
