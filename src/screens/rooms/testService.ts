// A stand-in for the room and friends commands: each command answers from a
// handler the test sets, and every call is kept in order.
import type { RoomCall, RoomMember } from '../../online/rooms.ts';
import type { ServiceResult } from '../../online/types.ts';
import { Accounts } from '../../online/accounts.ts';
import { ServiceClient } from '../../online/client.ts';
import { AccountSession } from '../../online/session.ts';
import { MemoryStorage, sampleToken } from '../../online/testFakes.ts';
import { TEACHER_FLAG_KEY, TOKEN_KEY } from '../../online/tokenStore.ts';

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

export const ok = (value: unknown): ServiceResult<unknown> => ({ ok: true, value });
export const refused = (message: string): ServiceResult<unknown> => ({ ok: false, failure: 'failed', message });

export function member(id: number, extra: Partial<RoomMember> = {}): RoomMember {
  return {
    id,
    username: `user${id}`,
    nameAr: `عضو ${id}`,
    instrumentId: 'oud',
    qIndex: null,
    cents: null,
    present: true,
    score: null,
    muted: false,
    epoch: 1,
    ...extra,
  };
}

export function roomRecord(extra: Record<string, unknown> = {}) {
  return {
    code: 'QX7K',
    kind: 'together',
    host: 'سمير',
    youAreHost: true,
    exerciseId: '',
    instrumentId: 'oud',
    startsAt: null,
    serverNow: new Date().toISOString(),
    members: [member(1, { nameAr: 'سمير' }), member(2, { nameAr: 'ليلى', instrumentId: 'violin' })],
    solo: null,
    public: false,
    seats: 8,
    ...extra,
  };
}

/** An account session holding a valid token (and the teacher flag when asked). */
export function signedInSession(teacher = false): AccountSession {
  const storage = new MemoryStorage();
  storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken()));
  if (teacher) storage.setItem(TEACHER_FLAG_KEY, '1');
  const client = new ServiceClient({ host: () => null, fetch: () => Promise.reject(new Error('no network in tests')), storage: () => storage });
  return new AccountSession(new Accounts(client));
}
