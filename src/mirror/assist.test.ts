import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ServiceClient } from '../online/client.ts';
import { MemoryStorage, fakeFetch, sampleToken, type Answer } from '../online/testFakes.ts';
import type { AccountToken, FailureKind } from '../online/types.ts';
import {
  ASSIST_LIMITS,
  FailingCheckClock,
  assistFailure,
  askSetup,
  assistState,
  captureFrame,
  nextAssistChange,
  questionCounters,
  readDiagnosis,
  reducedSize,
  resetQuestionCounters,
  type FrameCanvas,
} from './assist.ts';

const QUALITY = { luminance: 0.21, handScale: 0.04, detectionRate: 0.3, fps: 24, extra: 'not sent' };
const granted = () => sampleToken({ raw: 'tok-assist', grants: { assist: true } });

function clientWith(...answers: Answer[]) {
  const { fetch, sent } = fakeFetch(...answers);
  const client = new ServiceClient({ host: () => null, fetch, storage: () => new MemoryStorage() });
  return { client, sent };
}

const diagnosisReply = (diagnosis: unknown) => ({ status: 200, body: JSON.stringify({ diagnosis }) });

function ask(client: ServiceClient, at: number, token: AccountToken | null = granted()) {
  return askSetup({
    client,
    token,
    instrument: 'oud',
    failing: 'light',
    quality: QUALITY,
    video: { videoWidth: 1280, videoHeight: 720 },
    now: () => at,
    capture: () => 'AAAA',
  });
}

beforeEach(() => resetQuestionCounters());
afterEach(() => resetQuestionCounters());

describe('the assist state', () => {
  const failing = { id: 'light', since: 0 };
  it.each([
    ['no grant comes first, even with nothing failing', { granted: false, failing: null, now: 0 }, 'unconfigured'],
    ['nothing failing', { granted: true, failing: null, now: 99_000 }, 'settled'],
    ['a check failing for 11.999 s', { granted: true, failing, now: 11_999 }, 'waiting'],
    ['waiting before spent', { granted: true, failing: { id: 'light', since: 95_000 }, now: 100_000, counters: { asked: 6, lastAt: 0 } }, 'waiting'],
    ['six questions asked', { granted: true, failing, now: 90_000, counters: { asked: 6, lastAt: 0 } }, 'spent'],
    ['spent before too soon', { granted: true, failing, now: 90_000, counters: { asked: 6, lastAt: 85_000 } }, 'spent'],
    ['19.999 s since the last question', { granted: true, failing, now: 39_999, counters: { asked: 1, lastAt: 20_000 } }, 'tooSoon'],
    ['20 s since the last question', { granted: true, failing, now: 40_000, counters: { asked: 1, lastAt: 20_000 } }, 'ready'],
    ['stuck for 12 s, nothing asked', { granted: true, failing, now: 12_000 }, 'ready'],
  ] as const)('%s → %s', (_, input, want) => {
    expect(assistState(input)).toBe(want);
  });

  it('restarts the 12 s wait when the failing check changes from light to distance', () => {
    const clock = new FailingCheckClock();
    clock.update('light', 0);
    expect(clock.update('light', 10_000)).toEqual({ id: 'light', since: 0 });
    const moved = clock.update('distance', 11_000)!;
    expect(moved).toEqual({ id: 'distance', since: 11_000 });
    expect(assistState({ granted: true, failing: moved, now: 13_000 })).toBe('waiting');
    expect(nextAssistChange({ granted: true, failing: moved, now: 13_000 })).toBe(23_000);
    expect(assistState({ granted: true, failing: clock.update('distance', 23_000), now: 23_000 })).toBe('ready');
    // All checks passing clears it, so the same id failing again waits afresh.
    expect(clock.update(null, 24_000)).toBeNull();
    expect(clock.update('distance', 25_000)).toEqual({ id: 'distance', since: 25_000 });
  });
});

describe('reading a diagnosis', () => {
  const saw = (n: number) => 'ي'.repeat(n);
  it.each([
    ['not an object', 'backlit', { cause: 'unknown', sawAr: null }],
    ['a list', ['backlit'], { cause: 'unknown', sawAr: null }],
    ['confident false', { confident: false, cause: 'backlit', saw_ar: 'ضوء خلفي' }, { cause: 'unknown', sawAr: null }],
    ['confident as text', { confident: 'true', cause: 'backlit' }, { cause: 'unknown', sawAr: null }],
    ['a cause outside the list', { confident: true, cause: 'tooQuiet', saw_ar: 'شيء' }, { cause: 'unknown', sawAr: null }],
    ['a sentence trimmed', { confident: true, cause: 'sleeves', saw_ar: '  كمّ طويل \n' }, { cause: 'sleeves', sawAr: 'كمّ طويل' }],
    ['a blank sentence', { confident: true, cause: 'dark', saw_ar: '   ' }, { cause: 'dark', sawAr: null }],
    ['no sentence', { confident: true, cause: 'dark' }, { cause: 'dark', sawAr: null }],
    ['180 characters', { confident: true, cause: 'tooFar', saw_ar: saw(180) }, { cause: 'tooFar', sawAr: saw(180) }],
    ['181 characters', { confident: true, cause: 'tooFar', saw_ar: saw(181) }, { cause: 'tooFar', sawAr: null }],
    ['181 characters that trim to 180', { confident: true, cause: 'tooFar', saw_ar: ` ${saw(180)}` }, { cause: 'tooFar', sawAr: saw(180) }],
  ])('%s', (_, value, want) => {
    expect(readDiagnosis(value)).toEqual(want);
  });

  it('reads against another list of causes when given one', () => {
    expect(readDiagnosis({ confident: true, cause: 'noisy' }, ['noisy', 'unknown'])).toEqual({ cause: 'noisy', sawAr: null });
    expect(readDiagnosis({ confident: true, cause: 'backlit' }, ['noisy', 'unknown'])).toEqual({ cause: 'unknown', sawAr: null });
  });
});

describe('failure kinds', () => {
  it.each([
    ['auth', 'auth'],
    ['revoked', 'auth'],
    ['limit', 'limit'],
    ['notGranted', 'notGranted'],
    ['offline', 'offline'],
    ['failed', 'failed'],
  ] as const)('%s → %s', (kind, want) => {
    expect(assistFailure(kind as FailureKind)).toBe(want);
  });
});

describe('the reduced picture', () => {
  it.each([
    [1280, 720, { width: 512, height: 288 }],
    [640, 481, { width: 512, height: 385 }],
    [320, 240, { width: 320, height: 240 }],
    [0, 480, null],
  ])('%i×%i becomes %o', (w, h, want) => {
    expect(reducedSize(w, h)).toEqual(want);
  });

  function canvas(url: string) {
    const drawn: unknown[][] = [];
    const encoded: unknown[][] = [];
    const c: FrameCanvas = {
      width: 0,
      height: 0,
      getContext: () => ({ drawImage: (...args: unknown[]) => void drawn.push(args) }),
      toDataURL: (...args: unknown[]) => {
        encoded.push(args);
        return url;
      },
    };
    return { c, drawn, encoded };
  }

  it('draws the video at the reduced size and sends JPEG 0.6 without the data-URL prefix', () => {
    const video = { videoWidth: 1280, videoHeight: 720, readyState: 4 };
    const { c, drawn, encoded } = canvas('data:image/jpeg;base64,/9j/4AAQ');
    expect(captureFrame(video, () => c)).toBe('/9j/4AAQ');
    expect([c.width, c.height]).toEqual([512, 288]);
    expect(drawn).toEqual([[video, 0, 0, 512, 288]]);
    expect(encoded).toEqual([['image/jpeg', ASSIST_LIMITS.frameQuality]]);
  });

  it.each([
    ['no video', null, 'data:image/jpeg;base64,AA'],
    ['a video without a picture yet', { videoWidth: 1280, videoHeight: 720, readyState: 1 }, 'data:image/jpeg;base64,AA'],
    ['a stopped camera (no size)', { videoWidth: 0, videoHeight: 0 }, 'data:image/jpeg;base64,AA'],
    ['a canvas that cannot encode', { videoWidth: 640, videoHeight: 480 }, 'data:,'],
    ['a canvas that falls back to PNG', { videoWidth: 640, videoHeight: 480 }, 'data:image/png;base64,AA'],
  ])('gives nothing for %s', (_, video, url) => {
    expect(captureFrame(video, () => canvas(url).c)).toBeNull();
  });
});

describe('asking', () => {
  it('sends the instrument, the failing check, the four measures and the picture, and reads the diagnosis', async () => {
    const { client, sent } = clientWith(diagnosisReply({ confident: true, cause: 'backlit', saw_ar: 'نافذة مضيئة خلف العازف' }));
    const answer = await ask(client, 50_000);
    expect(answer).toEqual({ ok: true, diagnosis: { cause: 'backlit', sawAr: 'نافذة مضيئة خلف العازف' } });
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe('/api/assist');
    expect(sent[0].headers.Authorization).toBe('Bearer tok-assist');
    expect(JSON.parse(sent[0].body!)).toEqual({
      instrument: 'oud',
      failing: 'light',
      quality: { luminance: 0.21, handScale: 0.04, detectionRate: 0.3, fps: 24 },
      frameBase64: 'AAAA',
    });
    expect(questionCounters()).toEqual({ asked: 1, lastAt: 50_000 });
  });

  it('shows unknown for a reply that is not confident', async () => {
    const { client } = clientWith(diagnosisReply({ confident: false, cause: 'dark', saw_ar: 'غرفة مظلمة' }));
    expect(await ask(client, 0)).toEqual({ ok: true, diagnosis: { cause: 'unknown', sawAr: null } });
  });

  it.each([
    ['a 401', 'auth', { status: 401, body: '' }],
    ['a suspended account', 'auth', { status: 403, body: '{"code":"revoked","error":"موقوف"}' }],
    ['the daily quota', 'limit', { status: 429, body: '{"code":"quota_user"}' }],
    ['no grant on the service', 'notGranted', { status: 403, body: '{"code":"not_granted"}' }],
    ['no network', 'offline', 'throw'],
    ['a server error', 'failed', { status: 500, body: '{"code":"vision_down"}' }],
    ['a 200 without a body', 'failed', { status: 200, body: '' }],
  ] as const)('maps %s to %s, and the question still counts', async (_, want, reply) => {
    const { client, sent } = clientWith(reply as Answer);
    expect(await ask(client, 7_000)).toEqual({ ok: false, failure: want });
    expect(sent).toHaveLength(1);
    expect(questionCounters()).toEqual({ asked: 1, lastAt: 7_000 });
  });

  it.each([
    ['no token', null],
    ['a token without the grant', sampleToken()],
    ['an expired token with the grant', sampleToken({ grants: { assist: true }, expiresAt: 1_700_000_001 })],
  ])('with %s sends nothing and counts nothing', async (_, token) => {
    const { client, sent } = clientWith(diagnosisReply({ confident: true, cause: 'dark' }));
    expect(await ask(client, Date.now(), token)).toEqual({ ok: false, failure: 'notGranted' });
    expect(sent).toHaveLength(0);
    expect(questionCounters().asked).toBe(0);
  });

  it('without a picture answers noFrame, sends nothing and counts nothing', async () => {
    const { client, sent } = clientWith(diagnosisReply({ confident: true, cause: 'dark' }));
    const answer = await askSetup({ client, token: granted(), instrument: 'oud', failing: 'light', quality: QUALITY, video: null, capture: () => null });
    expect(answer).toEqual({ ok: false, failure: 'noFrame' });
    expect(sent).toHaveLength(0);
    expect(questionCounters().asked).toBe(0);
  });

  it('keeps a run to six questions spaced 20 s apart', async () => {
    const { client, sent } = clientWith(diagnosisReply({ confident: true, cause: 'dark' }));
    const failing = { id: 'light', since: 0 };
    let t = 12_000;
    for (let i = 0; i < 6; i++) {
      expect(assistState({ granted: true, failing, now: t })).toBe('ready');
      await ask(client, t);
      expect(assistState({ granted: true, failing, now: t + 15_000 })).toBe(i === 5 ? 'spent' : 'tooSoon');
      t += 20_000;
    }
    expect(sent).toHaveLength(6);
    expect(assistState({ granted: true, failing, now: t + 600_000 })).toBe('spent');
    expect(nextAssistChange({ granted: true, failing, now: t })).toBeNull();
  });
});
