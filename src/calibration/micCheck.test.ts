import { describe, expect, it } from 'vitest';
import type { PitchFrame } from '../engine/types.ts';
import { MicCheck, failingTest, measureMicQuality, micVerdict } from './micCheck.ts';

const f = (rms: number, f0: number | null, conf: number): PitchFrame => ({ t: 0, f0, conf, rms });
const many = (n: number, frame: PitchFrame) => Array.from({ length: n }, () => frame);
const status = { listening: false, metronome: false, sampleRate: 48000, deviceName: null, messageAr: null };

describe('measureMicQuality', () => {
  it.each([
    ['nothing captured', [], { snrDb: null, dropoutRate: 1, medianConf: 0, silentShare: 1 }, 'silent'],
    ['six seconds of silence', many(540, f(0.001, null, 0)), { snrDb: 0, dropoutRate: 1, medianConf: 0, silentShare: 1 }, 'silent'],
    ['a note with no pause', many(100, f(0.05, 220, 0.9)), { snrDb: null, dropoutRate: 0, medianConf: 0.9, silentShare: 0 }, null],
    ['digital silence under a note', [...many(30, f(0, null, 0)), ...many(70, f(0.05, 220, 0.9))], { snrDb: 80, dropoutRate: 0, medianConf: 0.9, silentShare: 0.3 }, null],
    ['sound without pitch', [...many(20, f(0.001, null, 0)), ...many(80, f(0.05, null, 0.3))], { snrDb: expect.closeTo(33.98, 2), dropoutRate: 1, medianConf: 0.3, silentShare: 0.2 }, 'undetected'],
  ])('%s', (_, frames, quality, failing) => {
    const q = measureMicQuality(frames);
    expect(q).toEqual(quality);
    expect(failingTest(q)).toBe(failing);
  });

  it('counts low-confidence pitches as dropouts and takes the mean of the two middle confidences', () => {
    const q = measureMicQuality([f(0.05, 220, 0.6), f(0.05, 220, 0.7), f(0.05, 220, 0.8), f(0.05, 220, 0.9)]);
    expect(q.dropoutRate).toBe(0.25); // 0.6 < 0.62
    expect(q.medianConf).toBeCloseTo(0.75, 10);
    expect(failingTest(q)).toBeNull(); // 0.75 is not below 0.75
    expect(failingTest({ ...q, medianConf: 0.74 })).toBe('unstable');
  });

  it('limits the ratio to −20..80 dB', () => {
    expect(measureMicQuality([f(0.0039, null, 0), f(1e6, 220, 0.9)]).snrDb).toBe(80);
    expect(measureMicQuality([f(0.0039, null, 0), f(0.004, 220, 0.9)]).snrDb).toBeCloseTo(0.22, 2);
  });
});

describe('micVerdict', () => {
  it('adds the missing-pause note only to a failing check without silence', () => {
    const noPause = measureMicQuality(many(100, f(0.05, 220, 0.7)));
    expect(micVerdict(noPause)).toEqual({
      failing: 'unstable',
      messageAr: 'تبيّنتُ النغمة، لكنها مهتزّة — الثقة منخفضة طوال التسجيل.',
      noteAr: 'لم يُقَس مستوى الضجيج: لم يكن في التسجيل سكوت لتُقاس نسبته إليه. أعد الفحص واترك لحظة صمت بعد النغمة.',
    });
    expect(micVerdict(measureMicQuality(many(100, f(0.05, 220, 0.9))))).toEqual({
      failing: null,
      messageAr: 'الميكروفون يعمل جيداً — لم يفشل أي فحص.',
      noteAr: null,
    });
  });
});

describe('MicCheck', () => {
  function run(check: MicCheck, frameAt: (ms: number) => PitchFrame) {
    check.start(status);
    check.listening({ ok: true, messageAr: null }, 1000);
    const seen: number[] = [];
    const commands = [];
    for (let now = 1000; check.state.phase === 'recording'; now += 10) {
      if (!seen.includes(check.state.secondsLeft)) seen.push(check.state.secondsLeft);
      check.frame(frameAt(now - 1000));
      commands.push(...check.tick(now + 10));
    }
    return { seen, commands };
  }

  it('reports silence as silent', () => {
    const check = new MicCheck();
    const { seen, commands } = run(check, () => f(0.001, null, 0));
    expect(seen).toEqual([6, 5, 4, 3, 2, 1]);
    expect(commands).toEqual([{ kind: 'stopListening' }]);
    expect(check.state).toMatchObject({ phase: 'done', failing: 'silent', quality: { snrDb: 0, silentShare: 1 } });
  });

  it('passes a clean note followed by a pause', () => {
    const check = new MicCheck();
    run(check, (ms) => (ms < 4000 ? f(0.05, 220, 0.92) : f(0.0005, null, 0.05)));
    expect(check.state).toMatchObject({ phase: 'done', failing: null, quality: { snrDb: 40, dropoutRate: 0 } });
  });

  it('keeps frames from before listening started out of the take', () => {
    const check = new MicCheck();
    check.start(status);
    check.frame(f(0.05, 220, 0.9));
    check.listening({ ok: true, messageAr: null }, 0);
    check.tick(6000);
    expect(check.state).toMatchObject({ phase: 'done', quality: { silentShare: 1, snrDb: null } });
  });

  it('ends on a listening failure or a status that stops listening with a message', () => {
    const check = new MicCheck();
    check.start(status);
    check.listening({ ok: false, messageAr: 'رُفض الإذن' }, 0);
    expect(check.state).toEqual({ phase: 'failed', messageAr: 'رُفض الإذن' });
    check.start(status);
    check.listening({ ok: true, messageAr: null }, 0);
    expect(check.status({ ...status, listening: true, messageAr: 'معالجة' })).toEqual([]);
    expect(check.status({ ...status, messageAr: 'انقطع' })).toEqual([{ kind: 'stopListening' }]);
    expect(check.state).toEqual({ phase: 'failed', messageAr: 'انقطع' });
  });

  it('ignores a press during a run', () => {
    const check = new MicCheck();
    expect(check.start(status)).toEqual([{ kind: 'startListening' }]);
    expect(check.start(status)).toEqual([]);
  });
});
