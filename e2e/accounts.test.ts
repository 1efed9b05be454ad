// A learner asks for an account in the interface, staff approve it with the
// admin command, the learner opens the one-time link, chooses a password on
// the service's page and signs in: Chromium against the real service and its
// SQLite database.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { text } from '../src/messages/index.ts';
import { SCREENSHOTS, launch, useService, type Launched } from './harness.ts';

const env = useService('ludra-accounts-');

const USERNAME = 'samira.oud';
// Arabic letters and spaces at both ends: the page and the sign-in keep a password exactly as typed.
const PASSWORD = ' مقام-بياتي 42 ';
const REQUEST = {
  nameAr: 'سميرة الحلبي',
  username: USERNAME,
  contact: 'samira@example.org',
  note: 'أتعلّم العود منذ سنة وأريد أن أتمرّن على المقامات.',
};
const TOKEN_KEY = 'ludra.account.token.v1';
const t = (key: string) => text(`online.${key}`);

let run: Launched;
let link = '';
const errors: string[] = [];
const refused: string[] = [];

beforeAll(async () => {
  run = await launch(undefined, { width: 1200, height: 840 });
  run.page.on('pageerror', (e) => errors.push(e.message));
  // Every refused request, so the end can tell the expected refusals from a broken asset or route.
  run.page.on('response', (r) => {
    if (r.status() >= 400) refused.push(`${r.status()} ${new URL(r.url()).pathname}`);
  });
});

afterAll(async () => {
  await run?.close();
});

describe('asking for an account, choosing a password and signing in', () => {
  it('sends the request from the sign-in card and shows that it arrived', async () => {
    const { page } = run;
    await page.goto(`${env.url}#/journey`);
    // Signed out, the sidebar offers the way in; it keeps the screen the learner was on.
    await page.getByRole('button', { name: t('entry') }).click();
    await page.waitForURL(/#\/account\/journey$/u);
    await page.getByRole('button', { name: t('signIn.toRequest') }).click();
    const form = page.locator('.sign-in[data-view="request"]');
    await form.waitFor();
    await form.locator('input[name="nameAr"]').fill(REQUEST.nameAr);
    await form.locator('input[name="username"]').fill(REQUEST.username);
    await form.locator('input[name="contact"]').fill(REQUEST.contact);
    await form.locator('textarea[name="note"]').fill(REQUEST.note);
    await page.screenshot({ path: join(SCREENSHOTS, 'account-request.png'), fullPage: true });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.screenshot({ path: join(SCREENSHOTS, 'account-request-phone.png'), fullPage: true });
    await page.setViewportSize({ width: 1200, height: 840 });
    await form.getByRole('button', { name: t('request.submit') }).click();
    const received = page.locator('.sign-in[data-view="received"]');
    await received.waitFor();
    expect(await received.locator('h1').innerText()).toBe(t('received.title'));
  });

  it('lists the request for staff, who approve it and get a one-time link', () => {
    const listed = env.admin('requests');
    expect(listed.status, listed.stderr).toBe(0);
    const requests = listed.stdout
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line) as Record<string, unknown>);
    expect(requests).toEqual([expect.objectContaining(REQUEST)]);

    const approved = env.admin('approve', USERNAME, '--base-url', env.url.replace(/\/$/u, ''));
    expect(approved.status, approved.stderr).toBe(0);
    link = approved.stdout.trim();
    expect(link).toMatch(new RegExp(`^${literal(env.url)}account/password\\?t=\\S+$`, 'u'));
    const accounts = env.admin('accounts').stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l) as Record<string, unknown>);
    expect(accounts).toEqual([expect.objectContaining({ username: USERNAME })]);
  });

  it('chooses the password on the service page the link opens, once', async () => {
    const { page } = run;
    await page.goto(link);
    expect(await page.locator('html').getAttribute('dir')).toBe('rtl');
    await page.locator('#password').fill(PASSWORD);
    await page.locator('#password2').fill(PASSWORD);
    await page.screenshot({ path: join(SCREENSHOTS, 'account-password-page.png'), fullPage: true });
    await Promise.all([page.waitForNavigation(), page.locator('form button[type="submit"]').click()]);
    expect(await page.locator('h1').innerText()).toBe('حُفظت كلمة السر');
    await page.screenshot({ path: join(SCREENSHOTS, 'account-password-chosen.png'), fullPage: true });
    // The link is spent: opened again it no longer offers the form.
    await page.goto(link);
    expect(await page.locator('h1').innerText()).toBe('استُعمل هذا الرابط');
    expect(await page.locator('#password').count()).toBe(0);
  });

  it('signs in with the new password and returns the learner to the screen they left', async () => {
    const { page } = run;
    // Not the start screen, so coming back to it is not a fallback.
    await page.goto(`${env.url}#/settings`);
    await page.getByRole('button', { name: t('entry') }).click();
    await page.waitForURL(/#\/account\/settings$/u);
    const form = page.locator('.sign-in[data-view="signIn"]');
    // As a phone keyboard might leave it: spaces around, a capital first letter.
    await form.locator('input[name="username"]').fill(`  S${USERNAME.slice(1)}  `);
    await form.locator('input[name="password"]').fill(PASSWORD);
    await form.getByRole('button', { name: t('signIn.submit') }).click();
    await page.waitForURL(/#\/settings$/u);
    await page.locator('.sign-in').waitFor({ state: 'detached' });
    expect(await page.getByRole('button', { name: t('entry') }).count()).toBe(0);
    const stored = await page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY);
    expect(stored).not.toBeNull();
    const token = JSON.parse(stored!) as { raw: string; account: { username: string; nameAr: string; issuedAt: number; expiresAt: number } };
    // 256 random bits, however they are spelled.
    expect(token.raw.length).toBeGreaterThanOrEqual(43);
    expect(token.account.username).toBe(USERNAME);
    expect(token.account.nameAr).toBe(REQUEST.nameAr);
    expect(token.account.expiresAt).toBeGreaterThan(token.account.issuedAt);
    // And the service takes the stored token back.
    const me = await page.evaluate(async (raw) => {
      const answer = await fetch('/api/auth/me', { headers: { Authorization: `Bearer ${raw}` } });
      return { status: answer.status, body: (await answer.json()) as { account?: { username?: string } } };
    }, token.raw);
    expect(me.status).toBe(200);
    expect(me.body.account?.username).toBe(USERNAME);
    await page.screenshot({ path: join(SCREENSHOTS, 'account-signed-in.png'), fullPage: true });
  });

  it('says so under the fields when the password is wrong, and keeps the stored token', async () => {
    const { page } = run;
    const before = await page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY);
    await page.goto(`${env.url}#/account/journey`);
    const form = page.locator('.sign-in[data-view="signIn"]');
    await form.locator('input[name="username"]').fill(USERNAME);
    // The right password trimmed is a wrong password.
    await form.locator('input[name="password"]').fill(PASSWORD.trim());
    await form.getByRole('button', { name: t('signIn.submit') }).click();
    const alert = form.getByRole('alert');
    await alert.waitFor();
    expect(await alert.innerText()).toBe(t('failure.auth'));
    await page.screenshot({ path: join(SCREENSHOTS, 'account-wrong-password.png'), fullPage: true });
    expect(await page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY)).toBe(before);
    expect(errors).toEqual([]);
    // The spent link and the wrong password, nothing else. The teacher-flag
    // refresh after signing in asks a teaching route this service may not
    // serve yet; the flag then stays as it was, so it is left out here.
    expect(refused.filter((r) => !r.endsWith('/api/teaching/mine'))).toEqual(['410 /account/password', '401 /api/auth/login']);
  });
});

function literal(pattern: string): string {
  return pattern.replace(/[.*+?^${}()|[\]\\]/gu, '\\$&');
}
