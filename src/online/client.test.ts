import { describe, expect, it } from 'vitest';
import { onlineTexts } from '../messages/online.ts';
import { ServiceClient } from './client.ts';
import { MemoryStorage, ManualTimers, fakeFetch, sampleToken, type Answer } from './testFakes.ts';
import { TOKEN_KEY } from './tokenStore.ts';
import type { ServiceHost } from './types.ts';

const texts = onlineTexts.online;

function browserClient(...answers: Answer[]) {
  const { fetch, sent } = fakeFetch(...answers);
  const storage = new MemoryStorage();
  const timers = new ManualTimers();
  const client = new ServiceClient({ host: () => null, fetch, storage: () => storage, timers });
  return { client, sent, storage, timers };
}

function signedIn(storage: MemoryStorage) {
  storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken()));
}

describe('reading answers on the browser line', () => {
  it.each([
    ['a 403 revoked carries the service text', 403, '{"code":"revoked","error":"أوقفنا حسابك مؤقتاً."}', 'revoked', 'أوقفنا حسابك مؤقتاً.'],
    ['a 403 with an empty code is auth', 403, '{"code":"","error":""}', 'auth', texts.failure.auth],
    ['a 401 without a body is auth', 401, '', 'auth', texts.failure.auth],
    ['a 429 whose body is not JSON is limit', 429, '<html>Too many</html>', 'limit', texts.failure.limit],
    ['a 500 quota_global is limit', 500, '{"code":"quota_global"}', 'limit', texts.failure.limit],
    ['a 500 with an unknown code is failed', 500, '{"code":"disk_on_fire"}', 'failed', texts.failure.failed],
    ['a 400 bad_creds is auth', 400, '{"code":"bad_creds"}', 'auth', texts.failure.auth],
    ['a 403 not_granted', 403, '{"code":"not_granted"}', 'notGranted', texts.failure.notGranted],
    ['a 429 throttled', 429, '{"code":"throttled"}', 'limit', texts.failure.limit],
    ['an error body that is a list is absent', 404, '["code","revoked"]', 'failed', texts.failure.failed],
    ['a code that is not text falls back to the status', 401, '{"code":7,"error":"انتهت الجلسة"}', 'auth', 'انتهت الجلسة'],
    ['a 200 with an empty body is failed', 200, '', 'failed', texts.failure.failed],
    ['a 200 whose body is not JSON is failed', 200, 'OK', 'failed', texts.failure.failed],
    ['a 302 is failed', 302, '{}', 'failed', texts.failure.failed],
  ])('%s', async (_, status, body, kind, message) => {
    const { client, storage } = browserClient({ status, body });
    signedIn(storage);
    expect(await client.callWithToken('friends_list')).toEqual({ ok: false, failure: kind, message });
  });

  it.each([
    ['an object', '{"friends":[],"waiting":[]}', { friends: [], waiting: [] }],
    ['null', 'null', null],
    ['a number', '3', 3],
  ])('a 2xx whose body is %s is the value', async (_, body, value) => {
    const { client, storage } = browserClient({ status: 201, body });
    signedIn(storage);
    expect(await client.callWithToken('friends_list')).toEqual({ ok: true, value });
  });
});

describe('the browser line before and around the request', () => {
  it('answers auth without a request when no token is stored', async () => {
    const { client, sent } = browserClient({ status: 200, body: '{}' });
    expect(await client.callWithToken('friends_list')).toEqual({ ok: false, failure: 'auth', message: texts.failure.auth });
    expect(await client.callWithToken('room_poll', { code: 'AB12' })).toMatchObject({ failure: 'auth' });
    expect(await client.callService('teaching_search', { q: 'x', token: '' })).toMatchObject({ failure: 'auth' });
    expect(sent).toHaveLength(0);
  });

  it.each(['download_update', 'update_target', 'open_download_page', 'reveal_file', 'no_such_command'])(
    'calls %s desktop only, without a request',
    async (command) => {
      const { client, sent } = browserClient();
      expect(await client.callService(command, {})).toEqual({ ok: false, failure: 'failed', message: texts.desktopOnly });
      expect(sent).toHaveLength(0);
    },
  );

  it('reports a request that throws as offline, and clears its timer', async () => {
    const { client, timers } = browserClient('throw');
    expect(await client.callService('version_check')).toEqual({ ok: false, failure: 'offline', message: texts.failure.offline });
    expect(timers.pending.size).toBe(0);
  });

  it.each([
    ['score_import', 190_000],
    ['score_save', 20_000],
    ['assist_setup', 20_000],
    ['account_login', 20_000],
  ])('aborts %s after %i ms and reports offline', async (command, millis) => {
    const { client, storage, timers } = browserClient('hang');
    signedIn(storage);
    const pending = client.callService(command, { token: 'tok', body: {} });
    expect(timers.started).toEqual([millis]);
    timers.fireAll();
    expect(await pending).toEqual({ ok: false, failure: 'offline', message: texts.failure.offline });
  });

  it('counts a 2xx body cut short by the time-out as unreadable', async () => {
    const { client, timers } = browserClient((request) =>
      Promise.resolve({
        status: 200,
        text: () =>
          new Promise<string>((_, reject) => {
            request.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
          }),
      }),
    );
    const pending = client.callService('version_check');
    await Promise.resolve();
    timers.fireAll();
    expect(await pending).toEqual({ ok: false, failure: 'failed', message: texts.failure.failed });
  });

  it('clears the timer after an answer', async () => {
    const { client, timers } = browserClient({ status: 200, body: '{"version":null}' });
    expect(await client.callService('version_check')).toEqual({ ok: true, value: { version: null } });
    expect(timers.started).toHaveLength(1);
    expect(timers.pending.size).toBe(0);
  });
});

describe('callWithToken', () => {
  it.each(['friends_list', 'score_list', 'teaching_mine', 'teaching_class', 'teaching_profile'])(
    'sends %s with the token alone',
    async (command) => {
      const { fetch } = fakeFetch({ status: 200, body: '{}' });
      const storage = new MemoryStorage();
      signedIn(storage);
      const seen: unknown[] = [];
      const host: ServiceHost = { invoke: (c, args) => (seen.push([c, args]), Promise.resolve({ ok: true, body: {} })) };
      const client = new ServiceClient({ host: () => host, fetch, storage: () => storage });
      await client.callWithToken(command, { ignored: true });
      expect(seen).toEqual([[command, { token: 'tok-123' }]]);
    },
  );

  it('sends other commands with the token and the payload as body', async () => {
    const { client, sent, storage } = browserClient({ status: 200, body: '{}' });
    signedIn(storage);
    await client.callWithToken('room_join', { code: 'AB12', instrumentId: 'oud' });
    expect(sent[0]).toMatchObject({
      url: '/api/rooms/join',
      method: 'POST',
      headers: { Authorization: 'Bearer tok-123', 'Content-Type': 'application/json' },
      body: '{"code":"AB12","instrumentId":"oud"}',
    });
  });

  it('adds the stored token to flat arguments', async () => {
    const { client, sent, storage } = browserClient({ status: 200, body: '{"status":"done"}' });
    signedIn(storage);
    expect(await client.callWithTokenArgs('score_import_status', { job: 7 })).toEqual({ ok: true, value: { status: 'done' } });
    expect(sent[0].url).toBe('/api/scores/import/status?job=7');
    expect(sent[0].headers.Authorization).toBe('Bearer tok-123');
  });
});

describe('the desktop line', () => {
  function desktop(invoke: ServiceHost['invoke']) {
    const { fetch, sent } = fakeFetch();
    const client = new ServiceClient({ host: () => ({ invoke }), fetch, storage: () => new MemoryStorage() });
    return { client, sent };
  }

  it('invokes the host command of the same name with the arguments, and sends nothing itself', async () => {
    const calls: unknown[] = [];
    const { client, sent } = desktop((command, args) => {
      calls.push([command, args]);
      return Promise.resolve({ ok: true, body: { target: 'linux-x86_64' } });
    });
    expect(await client.callService('update_target', {})).toEqual({ ok: true, value: { target: 'linux-x86_64' } });
    await client.callService('account_login', { username: 'samir', password: ' p ' });
    expect(calls).toEqual([
      ['update_target', {}],
      ['account_login', { username: 'samir', password: ' p ' }],
    ]);
    expect(sent).toHaveLength(0);
  });

  it.each([
    ['a rejected invocation', () => Promise.reject(new Error('unknown command')), 'failed', texts.failure.failed],
    ['an invocation that throws', () => {
      throw new Error('channel closed');
    }, 'failed', texts.failure.failed],
    ['a revoked reply with its text', () => Promise.resolve({ ok: false, failure: 'revoked', message: 'موقوف' }), 'revoked', 'موقوف'],
    ['a reply without a message', () => Promise.resolve({ ok: false, failure: 'offline' }), 'offline', texts.failure.offline],
    ['a reply that is not a record', () => Promise.resolve('nonsense'), 'failed', texts.failure.failed],
    ['a reply whose ok is not literally true', () => Promise.resolve({ ok: 'yes', body: {} }), 'failed', texts.failure.failed],
  ])('maps %s', async (_, invoke, kind, message) => {
    const { client } = desktop(invoke as ServiceHost['invoke']);
    expect(await client.callService('friends_list', { token: 't' })).toEqual({ ok: false, failure: kind, message });
  });
});
