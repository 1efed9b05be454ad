// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { cleanUp, click, mount, settle } from '../app/testDom.ts';
import { onlineTexts } from '../messages/online.ts';
import { Accounts } from '../online/accounts.ts';
import { ServiceClient } from '../online/client.ts';
import { AccountSession } from '../online/session.ts';
import { MemoryStorage, fakeFetch, sampleToken, type Answer } from '../online/testFakes.ts';
import { TEACHER_FLAG_KEY, TOKEN_KEY } from '../online/tokenStore.ts';
import { SignInCard } from './SignInCard.tsx';

const texts = onlineTexts.online;

afterEach(cleanUp);

function setUp(...answers: Answer[]) {
  const { fetch, sent } = fakeFetch(...answers);
  const storage = new MemoryStorage();
  const session = new AccountSession(new Accounts(new ServiceClient({ host: () => null, fetch, storage: () => storage })));
  return { session, storage, sent };
}

async function type(root: HTMLElement, name: string, value: string) {
  const field = root.querySelector<HTMLInputElement | HTMLTextAreaElement>(`[name="${name}"]`);
  if (!field) throw new Error(`no field ${name}`);
  await act(() => {
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function submit(root: HTMLElement) {
  await act(() => {
    root.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
}

const title = (root: HTMLElement) => root.querySelector('h1')?.textContent;
const submitButton = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('button[type="submit"]');
const linkButton = (root: HTMLElement, label: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === label);

/** An answer held back until the test lets it go. */
function held(status: number, body: string) {
  let release = () => {};
  const answer: Answer = () =>
    new Promise((resolve) => {
      release = () => resolve({ status, text: () => Promise.resolve(body) });
    });
  return { answer, release: () => release() };
}

describe('the sign-in card', () => {
  it('moves between its three views with their texts', async () => {
    const { session } = setUp({ status: 200, body: '{}' });
    const root = await mount(<SignInCard session={session} />);
    expect(title(root)).toBe(texts.signIn.title);
    expect(root.textContent).toContain(texts.signIn.subtitle);
    expect(root.textContent).toContain(texts.signIn.forgot);
    expect([...root.querySelectorAll('label')].map((l) => l.textContent)).toEqual([texts.signIn.username, texts.signIn.password]);
    expect(submitButton(root)?.textContent).toBe(texts.signIn.submit);

    await click(linkButton(root, texts.signIn.toRequest));
    expect(title(root)).toBe(texts.request.title);
    expect(document.activeElement).toBe(root.querySelector('h1'));
    expect(root.textContent).toContain(texts.request.subtitle);
    expect(root.textContent).toContain(texts.request.warning);
    expect([...root.querySelectorAll('label')].map((l) => l.textContent)).toEqual([
      texts.request.nameAr,
      texts.request.username + texts.request.usernameHint,
      texts.request.contact + texts.request.contactHint,
      texts.request.note + texts.request.noteHint,
    ]);
    expect(submitButton(root)?.textContent).toBe(texts.request.submit);
    await click(linkButton(root, texts.backToSignIn));
    expect(title(root)).toBe(texts.signIn.title);

    await click(linkButton(root, texts.signIn.toRequest));
    await type(root, 'nameAr', 'سمير');
    await type(root, 'username', 'samir');
    await submit(root);
    await settle();
    expect(title(root)).toBe(texts.received.title);
    expect(root.textContent).toContain(texts.received.text);
    expect(root.textContent).toContain(texts.received.note);
    await click(linkButton(root, texts.backToSignIn));
    expect(title(root)).toBe(texts.signIn.title);
  });

  it('labels a Latin user name field without correction, and a password field', async () => {
    const { session } = setUp();
    const root = await mount(<SignInCard session={session} />);
    const name = root.querySelector<HTMLInputElement>('[name="username"]')!;
    expect([name.getAttribute('autocapitalize'), name.getAttribute('autocorrect'), name.getAttribute('dir'), name.required]).toEqual(['none', 'off', 'ltr', true]);
    const password = root.querySelector<HTMLInputElement>('[name="password"]')!;
    expect([password.type, password.required]).toEqual(['password', true]);
  });

  it('signs in with the name trimmed and the password as typed, busy meanwhile, and stores the new token', async () => {
    const token = sampleToken({ raw: 'new-token' });
    const login = held(200, JSON.stringify({ token }));
    const { session, storage, sent } = setUp(login.answer, { status: 200, body: '{"isTeacher":false}' });
    storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ raw: 'old-token' })));
    storage.setItem(TEACHER_FLAG_KEY, '1');
    let done = 0;
    const root = await mount(<SignInCard session={session} onSignedIn={() => done++} />);
    await type(root, 'username', '  samir ');
    await type(root, 'password', ' pass word ');
    await submit(root);
    expect(submitButton(root)?.textContent).toBe(texts.busy);
    await submit(root);
    expect(sent).toHaveLength(1);
    expect(JSON.parse(sent[0].body!)).toEqual({ username: 'samir', password: ' pass word ' });

    await act(async () => {
      login.release();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(done).toBe(1);
    expect(JSON.parse(storage.getItem(TOKEN_KEY)!)).toEqual(token);
    // The old account's teacher flag went with it; the service decides for the new one.
    expect(sent[1]).toMatchObject({ url: '/api/teaching/mine', headers: { Authorization: 'Bearer new-token' } });
    expect(session.current().token?.raw).toBe('new-token');
  });

  it.each([
    ['wrong credentials', { status: 401, body: '{"code":"bad_creds"}' } as Answer, texts.failure.auth],
    ['a suspended account with its own text', { status: 403, body: '{"code":"revoked","error":"أُوقف الحساب."}' } as Answer, 'أُوقف الحساب.'],
    ['being offline', 'throw' as Answer, texts.failure.offline],
    ['an expiry that is not a number', { status: 200, body: JSON.stringify({ token: { ...sampleToken(), account: { ...sampleToken().account, expiresAt: 'x' } } }) } as Answer, texts.badReply],
  ])('shows %s under the fields and leaves the stored token alone', async (_, answer, message) => {
    const { session, storage, sent } = setUp(answer, { status: 200, body: JSON.stringify({ token: sampleToken({ raw: 'second' }) }) });
    const stored = JSON.stringify(sampleToken({ raw: 'kept' }));
    storage.setItem(TOKEN_KEY, stored);
    storage.setItem(TEACHER_FLAG_KEY, '1');
    let done = 0;
    const root = await mount(<SignInCard session={session} onSignedIn={() => done++} />);
    await type(root, 'username', 'samir');
    await type(root, 'password', 'p');
    await submit(root);
    await settle();
    const error = root.querySelector('[role="alert"]');
    expect(error?.textContent).toBe(message);
    expect(error?.previousElementSibling?.querySelector('[name="password"]')).not.toBeNull();
    expect(storage.getItem(TOKEN_KEY)).toBe(stored);
    expect(storage.getItem(TEACHER_FLAG_KEY)).toBe('1');
    expect(done).toBe(0);
    expect(submitButton(root)?.textContent).toBe(texts.signIn.submit);

    // Another submit is allowed, and clears the old error.
    await submit(root);
    await settle();
    expect(sent.filter((r) => r.url === '/api/auth/login')).toHaveLength(2);
    expect(root.querySelector('[role="alert"]')).toBeNull();
    expect(done).toBe(1);
  });

  it('sends a request with every field trimmed, and keeps the form filled after a failure', async () => {
    const { session, sent } = setUp({ status: 429, body: '{"code":"limit"}' }, { status: 200, body: '{}' });
    const root = await mount(<SignInCard session={session} />);
    await click(linkButton(root, texts.signIn.toRequest));
    await type(root, 'nameAr', '  سمير  ');
    await type(root, 'username', ' samir ');
    await type(root, 'contact', ' +961 1 ');
    await type(root, 'note', '\nأعزف العود\n');
    await submit(root);
    await settle();
    expect(JSON.parse(sent[0].body!)).toEqual({ username: 'samir', nameAr: 'سمير', contact: '+961 1', note: 'أعزف العود' });
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(texts.failure.limit);
    expect(title(root)).toBe(texts.request.title);
    expect(root.querySelector<HTMLInputElement>('[name="nameAr"]')?.value).toBe('  سمير  ');

    await submit(root);
    await settle();
    expect(title(root)).toBe(texts.received.title);
  });
});

describe('a storage that will not keep the token', () => {
  it('says so under the fields instead of returning as if signed in', async () => {
    const { fetch } = fakeFetch({ status: 200, body: JSON.stringify({ token: sampleToken() }) });
    const refusing = {
      getItem: () => null,
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
      removeItem: () => {},
    };
    const session = new AccountSession(new Accounts(new ServiceClient({ host: () => null, fetch, storage: () => refusing })));
    let done = 0;
    const root = await mount(<SignInCard session={session} onSignedIn={() => done++} />);
    await type(root, 'username', 'samir');
    await type(root, 'password', 'p');
    await submit(root);
    await settle();
    expect(done).toBe(0);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(texts.notKept);
  });
});
