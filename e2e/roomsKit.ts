// What the room tests share: accounts made with the staff's command line,
// signing in through the page, a read-only look at the page's peer
// connections (which member each inbound voice is, and how much sound it
// carried), and waiting on conditions rather than on the clock.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { text } from '../src/messages/index.ts';
import { ROOT } from './harness.ts';

export interface Person {
  username: string;
  nameAr: string;
  password: string;
}

/** Adds an account with its password (read from standard input) on the service's database. */
export function addAccount(data: string, person: Person, grants: string[] = []): void {
  const admin = join(ROOT, 'build', 'ludra-service-admin');
  const run = (args: string[], input?: string) => {
    const r = spawnSync(admin, ['--data', data, ...args], { encoding: 'utf8', input, timeout: 30_000 });
    if (r.status !== 0) throw new Error(`admin ${args.join(' ')}: ${r.stderr}`);
  };
  run(['account', 'add', person.username, '--name', person.nameAr], `${person.password}\n`);
  for (const grant of grants) run(['account', 'grant', person.username, grant]);
}

/** Signs in through the page's own form and lands back on `route` (e.g. "classroom"). */
export async function signIn(page: Page, url: string, person: Person, route: string): Promise<void> {
  await page.goto(`${url}#/account/${route}`);
  const form = page.locator('.sign-in[data-view="signIn"]');
  await form.locator('input[name="username"]').fill(person.username);
  await form.locator('input[name="password"]').fill(person.password);
  await form.getByRole('button', { name: text('online.signIn.submit') }).click();
  await page.waitForURL(new RegExp(`#/${route}$`, 'u'));
}

/** The member ids and names the page was last told of, read off the room replies it received. */
export interface SeenRoom {
  me: number | null;
  code: string;
  members: Array<{ id: number; username: string; nameAr: string; muted: boolean; epoch: number }>;
}

/** Follows the room replies a page receives (create, join, poll), without touching them. */
export function watchRoom(page: Page): { latest(): SeenRoom | null } {
  let latest: SeenRoom | null = null;
  page.on('response', (response) => {
    if (!/\/api\/rooms\/(create|join|poll)$/u.test(new URL(response.url()).pathname) || response.status() !== 200) return;
    response
      .json()
      .then((body: { me?: number; room?: { code: string; members: SeenRoom['members'] } }) => {
        if (!body.room) return;
        latest = {
          me: typeof body.me === 'number' ? body.me : (latest?.me ?? null),
          code: body.room.code,
          members: body.room.members.map((m) => ({ ...m, epoch: m.epoch ?? 1 })),
        };
      })
      .catch(() => {});
  });
  return { latest: () => latest };
}

/** Keeps every peer connection the page makes, for its statistics; the connections are otherwise untouched. */
export const KEEP_CONNECTIONS = `(() => {
  const Native = window.RTCPeerConnection;
  if (!Native) return;
  const kept = [];
  window.__keptConnections = kept;
  window.RTCPeerConnection = class extends Native {
    constructor(...args) { super(...args); kept.push(this); }
  };
})();`;

/** What arrived from one member on an open connection: audio energy and duration, and bytes. */
export interface Inbound {
  energy: number;
  duration: number;
  bytes: number;
  state: string;
}

/**
 * The inbound audio of each open connection, keyed by the member whose voice it
 * carries: the lesson plays each voice in an audio element marked with its
 * member id, and the element's tracks are the connection's receivers' tracks.
 */
export async function inboundByMember(page: Page): Promise<Record<number, Inbound>> {
  return page.evaluate(async () => {
    const kept = ((window as unknown as { __keptConnections?: RTCPeerConnection[] }).__keptConnections ?? []).filter(
      (pc) => pc.connectionState !== 'closed',
    );
    const players = [...document.querySelectorAll<HTMLAudioElement>('audio[data-member]')];
    const out: Record<number, { energy: number; duration: number; bytes: number; state: string }> = {};
    for (const pc of kept) {
      const ids = new Set(pc.getReceivers().map((r) => r.track?.id));
      const player = players.find((p) => (p.srcObject as MediaStream | null)?.getAudioTracks().some((t) => ids.has(t.id)));
      if (!player) continue;
      const entry = { energy: 0, duration: 0, bytes: 0, state: pc.connectionState };
      (await pc.getStats()).forEach((r) => {
        if (r.type === 'inbound-rtp' && r.kind === 'audio') {
          entry.energy += r.totalAudioEnergy ?? 0;
          entry.duration += r.totalSamplesDuration ?? 0;
          entry.bytes += r.bytesReceived ?? 0;
        }
      });
      out[Number(player.dataset.member)] = entry;
    }
    return out;
  });
}

/** Polls `check` until it holds, or fails after `millis` naming what never came. */
export async function until<T>(what: string, check: () => Promise<T | null | undefined | false>, millis = 45_000): Promise<T> {
  const end = Date.now() + millis;
  let last: unknown;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`never: ${what}${last ? ` (${String(last)})` : ''}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

/**
 * The mean inbound energy per second of audio, per member, over a window of at
 * least `millis`: what each voice carried while it was watched.
 */
export async function energyRates(page: Page, millis = 1500): Promise<Record<number, number>> {
  const before = await inboundByMember(page);
  // A measuring window, not a wait for something to happen.
  await new Promise((r) => setTimeout(r, millis));
  const after = await inboundByMember(page);
  const rates: Record<number, number> = {};
  for (const [id, now] of Object.entries(after)) {
    const then = before[Number(id)];
    if (!then) continue;
    rates[Number(id)] = (now.energy - then.energy) / Math.max(1e-9, now.duration - then.duration);
  }
  return rates;
}
