import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage, sampleToken } from '../online/testFakes.ts';
import { TOKEN_KEY } from '../online/tokenStore.ts';
import { platformOf } from './platform.ts';
import { buildTake } from './take.ts';
import { COUNTER_FLUSH_MS, NEVER_SENT, telemetryToken, type CounterEvent } from './telemetry.ts';
import { testTelemetry } from './testTelemetry.ts';
import { TIER_KEY, readTier, telemetryPermitted, writeTier, type TelemetryTier } from './tier.ts';

const event = (n: number): CounterEvent => ({
  kind: 'exercise.graded',
  instrumentId: 'oud',
  exerciseId: `ex-${n}`,
  score: n % 101,
  appVersion: '0.17.1',
  platform: 'linux',
});

describe('the stored tier', () => {
  it.each([
    [null, 'off'],
    ['counters', 'counters'],
    ['contribute', 'contribute'],
    ['off', 'off'],
    ['COUNTERS', 'off'],
    ['"counters"', 'off'],
    ['', 'off'],
  ])('reads %j as %s', (stored, tier) => {
    const storage = new MemoryStorage();
    if (stored !== null) storage.setItem(TIER_KEY, stored);
    expect(readTier(storage)).toBe(tier);
  });

  it.each([
    ['counters', 'counters'],
    ['contribute', 'contribute'],
    ['off', null],
  ] as const)('writes %s as %j', (tier, stored) => {
    const storage = new MemoryStorage();
    storage.setItem(TIER_KEY, 'contribute');
    writeTier(storage, tier);
    expect(storage.getItem(TIER_KEY)).toBe(stored);
  });

  it('reads "off" from a storage that throws, and survives writing to it', () => {
    const refusing = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    expect(readTier(refusing)).toBe('off');
    expect(() => writeTier(refusing, 'counters')).not.toThrow();
    expect(readTier(null)).toBe('off');
  });
});

describe('what may leave', () => {
  it.each<[TelemetryTier, boolean, boolean, boolean]>([
    ['off', true, false, false],
    ['counters', true, true, false],
    ['contribute', true, true, true],
    ['off', false, false, false],
    ['counters', false, false, false],
    ['contribute', false, false, false],
  ])('tier %s with token %s: counters %s, takes %s', (tier, token, counters, takes) => {
    expect(telemetryPermitted('counters', tier, token)).toBe(counters);
    expect(telemetryPermitted('take', tier, token)).toBe(takes);
  });

  it('has a token only while the account is open and carries the telemetry grant', () => {
    const now = 2_000_000_000_000;
    expect(telemetryToken(sampleToken({ raw: 'r', grants: { telemetry: true } }), now)).toBe('r');
    expect(telemetryToken(sampleToken({ raw: 'r', grants: { telemetry: false, assist: true } }), now)).toBeNull();
    expect(telemetryToken(sampleToken({ raw: 'r', grants: { telemetry: true }, expiresAt: now / 1000 - 1 }), now)).toBeNull();
    expect(telemetryToken(null, now)).toBeNull();
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'darwin'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'darwin'],
    ['Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)', 'darwin'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'win32'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36', 'linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'linux'],
    ['Mozilla/5.0 (PlayStation; PlayStation 5/2.26)', 'unknown'],
    ['', 'unknown'],
  ])('reads the platform of %j as %s', (ua, platform) => {
    expect(platformOf(ua)).toBe(platform);
  });
});

describe('counter batches', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('under "counters" without the grant sends nothing and keeps nothing', async () => {
    const { telemetry, send } = testTelemetry({ tier: 'counters', granted: false });
    for (let i = 0; i < 5; i++) telemetry.count(event(i));
    expect(telemetry.queued()).toEqual([]);
    await vi.advanceTimersByTimeAsync(COUNTER_FLUSH_MS * 2);
    expect(send).not.toHaveBeenCalled();
  });

  it('under "off" with the grant keeps nothing either', async () => {
    const { telemetry, send } = testTelemetry({ tier: 'off' });
    telemetry.count(event(1));
    expect(telemetry.queued()).toEqual([]);
    await vi.advanceTimersByTimeAsync(COUNTER_FLUSH_MS);
    expect(send).not.toHaveBeenCalled();
  });

  it('sends 250 counts of one minute as one batch of the last 200, a minute after the first', async () => {
    const { telemetry, sent } = testTelemetry({ tier: 'counters' });
    for (let i = 0; i < 250; i++) {
      telemetry.count(event(i));
      await vi.advanceTimersByTimeAsync(200);
    }
    // 250 × 200 ms = 50 s: nothing has gone yet.
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(COUNTER_FLUSH_MS - 50_000 - 1);
    expect(sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toHaveLength(1);
    const { token, payload } = sent[0];
    expect(token).toBe('tok-tel');
    expect(payload).toEqual({ what: 'counters', events: Array.from({ length: 200 }, (_, i) => event(i + 50)) });
    expect(telemetry.queued()).toEqual([]);
    await vi.advanceTimersByTimeAsync(COUNTER_FLUSH_MS * 3);
    expect(sent).toHaveLength(1);
  });

  it('starts a fresh minute with the first count after a batch, under "contribute" too', async () => {
    const { telemetry, sent } = testTelemetry({ tier: 'contribute' });
    telemetry.count(event(1));
    await vi.advanceTimersByTimeAsync(COUNTER_FLUSH_MS);
    telemetry.count(event(2));
    await vi.advanceTimersByTimeAsync(COUNTER_FLUSH_MS - 1);
    expect(sent.map((s) => s.payload)).toEqual([{ what: 'counters', events: [event(1)] }]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.map((s) => s.payload)).toEqual([
      { what: 'counters', events: [event(1)] },
      { what: 'counters', events: [event(2)] },
    ]);
  });

  it('drops what is queued when the tier turns "off"', async () => {
    const { telemetry, send, storage } = testTelemetry({ tier: 'counters' });
    telemetry.count(event(1));
    telemetry.count(event(2));
    telemetry.setTier('off');
    expect(storage.getItem(TIER_KEY)).toBeNull();
    expect(telemetry.queued()).toEqual([]);
    // Turning it back on before the minute is out brings nothing back.
    telemetry.setTier('counters');
    await vi.advanceTimersByTimeAsync(COUNTER_FLUSH_MS * 2);
    expect(send).not.toHaveBeenCalled();
  });

  it.each([
    ['the account signs out', (storage: MemoryStorage) => storage.removeItem(TOKEN_KEY)],
    [
      'the grant is withdrawn',
      (storage: MemoryStorage) => storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ raw: 'tok-tel', grants: { telemetry: false } }))),
    ],
    ['the stored tier is damaged', (storage: MemoryStorage) => storage.setItem(TIER_KEY, 'all')],
  ])('drops the batch when, before the flush, %s', async (_, change) => {
    const { telemetry, send, storage } = testTelemetry({ tier: 'counters' });
    telemetry.count(event(1));
    change(storage);
    await vi.advanceTimersByTimeAsync(COUNTER_FLUSH_MS);
    expect(send).not.toHaveBeenCalled();
    expect(telemetry.queued()).toEqual([]);
  });

  it('does not send a failed batch again', async () => {
    const { telemetry, send } = testTelemetry({ tier: 'counters' });
    send.mockRejectedValueOnce(new Error('offline'));
    telemetry.count(event(1));
    await vi.advanceTimersByTimeAsync(COUNTER_FLUSH_MS);
    expect(send).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(COUNTER_FLUSH_MS * 3);
    expect(send).toHaveBeenCalledTimes(1);
  });
});

describe('a contributed take', () => {
  const heard = {
    instrumentId: 'violin',
    exerciseId: 'u1-e3',
    gradedAt: '2026-12-17T10:00:00.000Z',
    frames: [
      { t: 0.123456, f0: 293.66666, conf: 0.87654, rms: 0.1 },
      { t: 0.13, f0: null, conf: 0.01249, rms: 0.02 },
      { t: 1.00005, f0: 440.005, conf: 1, rms: 0.3 },
    ],
    onsets: [{ t: 0.12, strength: 0.8 }],
    score: 82,
  };

  it('holds exactly the attempt’s numbers, rounded', () => {
    const take = buildTake(heard, '0.17.1');
    expect(take).toStrictEqual({
      instrumentId: 'violin',
      exerciseId: 'u1-e3',
      consentedAt: '2026-12-17T10:00:00.000Z',
      frames: [
        { t: 0.1235, f0: 293.67, conf: 0.877 },
        { t: 0.13, f0: null, conf: 0.012 },
        { t: 1.0001, f0: 440.01, conf: 1 },
      ],
      onsets: [{ t: 0.12, strength: 0.8 }],
      score: 82,
      appVersion: '0.17.1',
    });
  });

  it('keeps no field of the engine’s beyond those named', () => {
    const loud = { ...heard, onsets: [{ t: 0.5, strength: 0.4, extra: 'x' }], frames: [{ t: 0, f0: 100, conf: 0.5, rms: 1, label: 'y' }] };
    const take = buildTake(loud, '0.17.1');
    expect(Object.keys(take.frames[0]).sort()).toEqual(['conf', 'f0', 't']);
    expect(Object.keys(take.onsets[0]).sort()).toEqual(['strength', 't']);
  });

  it.each<[TelemetryTier, boolean, boolean]>([
    ['contribute', true, true],
    ['counters', true, false],
    ['off', true, false],
    ['contribute', false, false],
  ])('under %s with the grant %s may be contributed: %s', async (tier, granted, allowed) => {
    const { telemetry, sent } = testTelemetry({ tier, granted });
    const take = buildTake(heard, '0.17.1');
    expect(telemetry.canContribute()).toBe(allowed);
    expect(await telemetry.contribute(take)).toBe(allowed);
    expect(sent).toEqual(allowed ? [{ token: 'tok-tel', payload: { what: 'take', take } }] : []);
  });

  it('answers whether the service took it', async () => {
    const { telemetry, send, answers } = testTelemetry({ tier: 'contribute' });
    const take = buildTake(heard, '0.17.1');
    answers.accepts = false;
    expect(await telemetry.contribute(take)).toBe(false);
    send.mockRejectedValueOnce(new Error('offline'));
    expect(await telemetry.contribute(take)).toBe(false);
    answers.accepts = true;
    expect(await telemetry.contribute(take)).toBe(true);
  });
});

describe('what is never sent', () => {
  it('is the five entries, in order', () => {
    expect(NEVER_SENT).toEqual([
      'audio, in any form or encoding',
      'camera frames, at any size, under any consent',
      'the contents of saved melodies',
      'note sequences from free play or تلحين',
      'file paths, machine names, or anything identifying the device',
    ]);
    expect(Object.isFrozen(NEVER_SENT)).toBe(true);
  });
});
