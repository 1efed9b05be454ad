import { describe, expect, it } from 'vitest';
import { onlineTexts } from '../messages/online.ts';
import { Accounts } from './accounts.ts';
import { ServiceClient } from './client.ts';
import { AccountSession } from './session.ts';
import { MemoryStorage, fakeFetch, sampleToken, type Answer } from './testFakes.ts';
import { TEACHER_FLAG_KEY, TOKEN_KEY } from './tokenStore.ts';

const texts = onlineTexts.online;
const NOW = 1_800_000_000_000;

function setUp(...answers: Answer[]) {
  const { fetch, sent } = fakeFetch(...answers);
  const storage = new MemoryStorage();
  const client = new ServiceClient({ host: () => null, fetch, storage: () => storage });
  return { accounts: new Accounts(client, () => NOW), storage, sent };
}

const loginReply = (token: unknown) => ({ status: 200, body: JSON.stringify({ token }) });

describe('signing in', () => {
  it('returns the validated token and stores nothing by itself', async () => {
    const token = sampleToken();
    const { accounts, storage, sent } = setUp(loginReply(token));
    expect(await accounts.signIn('samir', ' pass ')).toEqual({ ok: true, value: token });
    expect(JSON.parse(sent[0].body!)).toEqual({ username: 'samir', password: ' pass ' });
    expect(storage.getItem(TOKEN_KEY)).toBeNull();
  });

  it.each([
    ['an expiresAt that is not a number', { ...sampleToken(), account: { ...sampleToken().account, expiresAt: 'soon' } }],
    ['no token at all', undefined],
    ['a token that is text', 'tok'],
  ])('rejects a reply with %s as not understood', async (_, token) => {
    const { accounts } = setUp(loginReply(token));
    expect(await accounts.signIn('samir', 'p')).toEqual({ ok: false, failure: 'failed', message: texts.badReply });
  });

  it('passes a refusal on with the service text', async () => {
    const { accounts } = setUp({ status: 403, body: '{"code":"revoked"}' });
    expect(await accounts.signIn('samir', 'p')).toEqual({ ok: false, failure: 'revoked', message: texts.failure.revoked });
  });
});

describe('asking for an account', () => {
  it.each([
    ['the service message', '{"message":"سنردّ خلال يومين."}', 'سنردّ خلال يومين.'],
    ['the default when there is none', '{}', texts.requestReceived],
    ['the default for an empty message', '{"message":""}', texts.requestReceived],
  ])('answers with %s', async (_, body, value) => {
    const { accounts } = setUp({ status: 200, body });
    expect(await accounts.requestAccount({ username: 'u', nameAr: 'ن', contact: '', note: '' })).toEqual({ ok: true, value });
  });
});

describe('grants and the teacher flag', () => {
  it.each([
    ['no token', null, 'signedOut', { assist: false, telemetry: false, teacher: false }],
    ['an open token', sampleToken({ grants: { assist: true, teacher: true } }), 'open', { assist: true, telemetry: false, teacher: true }],
    ['a token expiring this second', sampleToken({ expiresAt: NOW / 1000, grants: { assist: true, telemetry: true, teacher: true } }), 'signedOut', { assist: false, telemetry: false, teacher: false }],
  ])('with %s', (_, token, state, grants) => {
    const { accounts, storage } = setUp();
    if (token) storage.setItem(TOKEN_KEY, JSON.stringify(token));
    expect(accounts.grants()).toEqual(grants);
    expect(accounts.state()).toBe(state);
  });

  it('is a teacher by the grant, or else by the cached flag', () => {
    const { accounts, storage } = setUp();
    expect(accounts.isTeacher()).toBe(false);
    storage.setItem(TEACHER_FLAG_KEY, '1');
    expect(accounts.isTeacher()).toBe(true);
    storage.setItem(TEACHER_FLAG_KEY, '0');
    storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ grants: { teacher: true } })));
    expect(accounts.isTeacher()).toBe(true);
  });

  it.each([
    ['caches a true answer', { status: 200, body: '{"isTeacher":true,"teaching":[],"learning":[]}' }, true, '1'],
    ['caches a false answer', { status: 200, body: '{"isTeacher":false}' }, false, '0'],
    ['leaves the cache alone on a failure', { status: 404, body: '{"code":"not_found"}' }, undefined, 'kept'],
    ['leaves the cache alone when offline', 'throw' as const, undefined, 'kept'],
    ['leaves the cache alone for an answer without the flag', { status: 200, body: '{"teaching":[]}' }, undefined, 'kept'],
  ])('refreshing %s', async (_, answer, result, cached) => {
    const { accounts, storage, sent } = setUp(answer);
    storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken()));
    storage.setItem(TEACHER_FLAG_KEY, 'kept');
    expect(await accounts.refreshTeacher()).toBe(result);
    expect(storage.getItem(TEACHER_FLAG_KEY)).toBe(cached);
    expect(sent[0]).toMatchObject({ url: '/api/teaching/mine', method: 'GET' });
  });
});

describe('the session', () => {
  it('follows a sign-in as another user: the old teacher flag goes and the service decides afresh', async () => {
    const { accounts, storage } = setUp({ status: 200, body: '{"isTeacher":false}' });
    storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ raw: 'old', username: 'teacher1' })));
    storage.setItem(TEACHER_FLAG_KEY, '1');
    const session = new AccountSession(accounts, () => NOW);
    expect(session.current().teacher).toBe(true);
    let told = 0;
    session.subscribe(() => told++);

    session.keep(sampleToken({ raw: 'new', username: 'student2' }));
    expect(session.current()).toMatchObject({ teacher: false, token: { raw: 'new' } });
    expect(storage.getItem(TEACHER_FLAG_KEY)).toBeNull();
    await new Promise((r) => setTimeout(r, 0));
    expect(storage.getItem(TEACHER_FLAG_KEY)).toBe('0');
    expect(told).toBe(1);
    expect(session.signedIn()).toBe(true);
  });

  it('does not let a late answer about the old account decide for the new one', async () => {
    let release = () => {};
    const { fetch } = fakeFetch(
      () => new Promise((resolve) => (release = () => resolve({ status: 200, text: () => Promise.resolve('{"isTeacher":true}') }))),
      { status: 200, body: '{"isTeacher":false}' },
    );
    const storage = new MemoryStorage();
    storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ raw: 'old' })));
    const session = new AccountSession(new Accounts(new ServiceClient({ host: () => null, fetch, storage: () => storage }), () => NOW), () => NOW);
    session.refreshOnce();
    session.keep(sampleToken({ raw: 'new' }));
    await new Promise((r) => setTimeout(r, 0));
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(storage.getItem(TEACHER_FLAG_KEY)).toBe('0');
    expect(session.current().teacher).toBe(false);
  });

  it('refreshes once, and only with a token', async () => {
    const { accounts, storage, sent } = setUp({ status: 200, body: '{"isTeacher":true}' });
    const session = new AccountSession(accounts, () => NOW);
    session.refreshOnce();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toHaveLength(0);

    storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken()));
    const withToken = new AccountSession(accounts, () => NOW);
    withToken.refreshOnce();
    withToken.refreshOnce();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toHaveLength(1);
    expect(withToken.current().teacher).toBe(true);
  });
});
