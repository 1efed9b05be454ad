// A stand-in for the room and friends commands (each command answers from a
// handler the test sets, and every call is kept in order), and the steps the
// tests of the rooms and the classroom take on a mounted screen.
import { act } from 'preact/test-utils';
import { vi } from 'vitest';
import type { RoomCall } from '../../online/rooms.ts';
import type { ServiceResult } from '../../online/types.ts';
import { Accounts } from '../../online/accounts.ts';
import { ServiceClient } from '../../online/client.ts';
import { AccountSession } from '../../online/session.ts';
import { MemoryStorage, sampleToken } from '../../online/testFakes.ts';
import { TEACHER_FLAG_KEY, TOKEN_KEY } from '../../online/tokenStore.ts';
import { settle } from '../../app/testDom.ts';

export { member, ok, roomRecord } from '../../online/testRooms.ts';

type Handler = (payload: Record<string, unknown>) => ServiceResult<unknown> | Promise<ServiceResult<unknown>>;

export function fakeRoomService(handlers: Record<string, Handler> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const call: RoomCall = async (command, payload) => {
    const args = (payload ?? {}) as Record<string, unknown>;
    calls.push([command, args]);
    const handler = handlers[command];
    return handler ? handler(args) : { ok: true, value: {} };
  };
  return {
    call,
    calls,
    handlers,
    of: (command: string) => calls.filter(([c]) => c === command).map(([, p]) => p),
  };
}

export const refused = (message: string): ServiceResult<unknown> => ({ ok: false, failure: 'failed', message });

/** An account session holding a valid token (and the teacher flag when asked). */
export function signedInSession(teacher = false): AccountSession {
  const storage = new MemoryStorage();
  storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken()));
  if (teacher) storage.setItem(TEACHER_FLAG_KEY, '1');
  const client = new ServiceClient({ host: () => null, fetch: () => Promise.reject(new Error('no network in tests')), storage: () => storage });
  return new AccountSession(new Accounts(client));
}

/** The screens' room dependencies over a fake service, on the test's (fake) timers and clock. */
export const roomDeps = (call: RoomCall) => ({
  call,
  timers: { setInterval: (cb: () => void, ms: number) => setInterval(cb, ms), clearInterval: (h: unknown) => clearInterval(h as never) },
  now: () => Date.now(),
});

/** Moves the fake timers on and lets the screen render what followed. */
export async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await settle();
}

/** Types a value into a field as the learner would. */
export async function type(field: HTMLInputElement | null, value: string) {
  if (!field) throw new Error('no field');
  await act(() => {
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export async function submit(form: Element | null | undefined) {
  await act(() => {
    form!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
  await settle();
}
