import { describe, expect, it } from 'vitest';
import { settingsTexts } from '../../messages/settings.ts';
import { INSTRUMENTS, instrumentById, type Instrument, type MeasuredAudioProfile } from '../../music/index.ts';
import { clampWhole, instrumentStatusLine, isAppleTouch, latencyChange, storageText } from './model.ts';

const T = settingsTexts;
const I = (settingsTexts.settings as Record<string, Record<string, string>>).instrument;
const NOW = Date.parse('2026-03-01T12:00:00Z');

const profile = (refA4: number, at = '2026-02-20T12:00:00Z'): MeasuredAudioProfile =>
  ({ ...instrumentById('violin').audio, refA4, at, device: null }) as unknown as MeasuredAudioProfile;

describe('instrument status line', () => {
  const unmeasuredWithLessons = INSTRUMENTS.find((i) => i.available && i.support.lessons && !i.audio.measured);
  const base = { refA4: 440, inputDevice: null, measuredAudio: {} };

  it.each([
    ['unavailable', { ...instrumentById('oud'), available: false } as Instrument, base, I.soon],
    ['measured with lessons', instrumentById('oud'), base, I.ready],
    ['without lessons', { ...instrumentById('oud'), support: { lessons: false, tuner: true, freePlay: true } } as Instrument, base, I.ownPath],
  ])('%s', (_, instrument, settings, line) => {
    expect(instrumentStatusLine(instrument, settings, NOW, T)).toBe(line);
  });

  it.runIf(unmeasuredWithLessons)('opens grading once the learner measured the instrument at this reference', () => {
    const inst = unmeasuredWithLessons!;
    expect(instrumentStatusLine(inst, base, NOW, T)).toBe(I.needsMeasuring);
    const measured = { ...base, measuredAudio: { [inst.id]: profile(440) } };
    expect(instrumentStatusLine(inst, measured, NOW, T)).toBe(I.ready);
    // Measured at another reference pitch the profile does not apply.
    expect(instrumentStatusLine(inst, { ...measured, refA4: 442 }, NOW, T)).toBe(I.needsMeasuring);
  });
});

describe('latency answer', () => {
  it.each([
    [{ millis: 37.6, ok: true }, { latencyMs: 38 }],
    [{ millis: 37.4, ok: true }, { latencyMs: 37 }],
    [{ millis: 620, ok: true }, { latencyMs: 620 }],
    [{ millis: 0, ok: true }, { latencyMs: 0 }],
    [{ millis: 0, ok: false }, null],
    [{ millis: 45, ok: false }, null],
    [{ millis: Number.NaN, ok: true }, null],
  ])('%o stores %o', (result, change) => {
    expect(latencyChange(result)).toEqual(change);
  });
});

describe('small helpers', () => {
  it.each([
    [440.4, 440],
    [500, 465],
    [400, 415],
    [Number.NaN, null],
  ])('clamps %d to %s', (value, out) => {
    expect(clampWhole(value, 415, 465)).toBe(out);
  });

  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)', 5, true],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 5, true],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 0, false],
    ['Mozilla/5.0 (Linux; Android 14)', 5, false],
  ])('Apple touch: %s with %i points → %s', (ua, points, apple) => {
    expect(isAppleTouch(ua, points)).toBe(apple);
  });

  it('joins the storage sentence for each answer', () => {
    const V = (settingsTexts.settings as Record<string, Record<string, string>>).version;
    expect(storageText(true, T)).toBe(V.storage + V.storageGranted + ' احتفظ بنسخة إن كان يهمّك.');
    expect(storageText(false, T)).toBe(V.storage + V.storageRefused + V.keepCopy);
    expect(storageText(null, T)).toBe(V.storage + V.keepCopy);
  });
});
