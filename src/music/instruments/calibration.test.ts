import { describe, expect, it } from 'vitest';
import { calibrationStatus, effectiveInstrument, type MeasuredAudioProfile } from './calibration.ts';
import { INSTRUMENTS, detectorProfileOf, instrumentById } from './records.ts';

const oud = instrumentById('oud');
const qanun = instrumentById('qanun');
const voice = instrumentById('voice');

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
