// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { onlineTexts } from '../messages/online.ts';
import { Accounts } from '../online/accounts.ts';
import { ServiceClient } from '../online/client.ts';
import { AccountSession } from '../online/session.ts';
import { MemoryStorage, fakeFetch, sampleToken, type Answer } from '../online/testFakes.ts';
import { TEACHER_FLAG_KEY, TOKEN_KEY } from '../online/tokenStore.ts';
import { returnRoute } from '../screens/Account.tsx';
import { App } from './App.tsx';
import { FakeEngine } from './fakeEngine.ts';
import { accountRouteFrom } from './route.ts';
import { buttonByText, cleanUp, click, mount, settle } from './testDom.ts';

const texts = onlineTexts.online;

function session(storage: MemoryStorage, ...answers: Answer[]) {
  const { fetch, sent } = fakeFetch(...answers);
  return { session: new AccountSession(new Accounts(new ServiceClient({ host: () => null, fetch, storage: () => storage }))), sent };
}

async function go(hash: string) {
  await act(() => {
    location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
}

const navRoutes = (root: HTMLElement) => [...root.querySelectorAll('.sidebar a')].map((a) => a.getAttribute('data-route'));

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  await cleanUp();
  vi.restoreAllMocks();
});

describe('returning after the sign-in', () => {
  it.each([
    [{ name: 'exercise', id: 'u0-e8/play do' }, { name: 'exercise', id: 'u0-e8/play do' }],
    [{ name: 'settings' }, { name: 'settings' }],
    [{ name: 'account', id: 'account' }, { name: 'journey' }],
  ] as const)('from %o back to %o', (from, to) => {
    expect(returnRoute(accountRouteFrom(from).id)).toEqual(to);
  });

  it('goes to the journey without a remembered screen', () => {
    expect(returnRoute(undefined)).toEqual({ name: 'journey' });
  });
});

describe('the account in the shell', () => {
  it('offers the sign-in while signed out, and brings the learner back where they were', async () => {
    const storage = new MemoryStorage();
    const { session: account } = session(storage, { status: 200, body: JSON.stringify({ token: sampleToken() }) }, { status: 200, body: '{"isTeacher":false}' });
    await go('#/progress');
    const root = await mount(<App engine={new FakeEngine()} account={account} />);
    await click(buttonByText(root, texts.entry));
    expect(location.hash).toBe('#/account/progress');
    await act(() => {
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(root.querySelector('h1')?.textContent).toBe(texts.signIn.title);
    expect(buttonByText(root, texts.entry)).toBeUndefined();

    await act(() => {
      for (const [name, value] of [['username', 'samir'], ['password', 'p']]) {
        const field = root.querySelector<HTMLInputElement>(`[name="${name}"]`)!;
        field.value = value;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
      root.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    });
    await settle();
    await act(() => {
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(location.hash).toBe('#/progress');
    expect(storage.getItem(TOKEN_KEY)).not.toBeNull();
    expect(buttonByText(root, texts.entry)).toBeUndefined();
  });

  it('offers the sign-in again once the token has expired', async () => {
    const storage = new MemoryStorage();
    storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ expiresAt: 1_000 })));
    const { session: account } = session(storage, { status: 401, body: '{}' });
    const root = await mount(<App engine={new FakeEngine()} account={account} />);
    expect(buttonByText(root, texts.entry)).toBeDefined();
  });

  it.each([
    ['a teacher grant, whatever the cache says', { teacher: true }, '0', 'throw' as Answer, true],
    ['the cached flag while the service cannot be reached', {}, '1', 'throw' as Answer, true],
    ['the service answer over a stale cache', {}, '1', { status: 200, body: '{"isTeacher":false}' } as Answer, false],
    ['the service answer over no cache', {}, null, { status: 200, body: '{"isTeacher":true}' } as Answer, true],
  ])('shows the class entry from %s', async (_, grants, cached, answer, shown) => {
    const storage = new MemoryStorage();
    storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ grants })));
    if (cached !== null) storage.setItem(TEACHER_FLAG_KEY, cached);
    const { session: account, sent } = session(storage, answer);
    const root = await mount(<App engine={new FakeEngine()} account={account} />);
    await settle();
    expect(sent.map((r) => r.url)).toEqual(['/api/teaching/mine']);
    expect(navRoutes(root).includes('class')).toBe(shown);
    expect(buttonByText(root, texts.entry)).toBeUndefined();
  });
});
