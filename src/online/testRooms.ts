// Room records as the service sends them, for the tests of the rooms and the
// classroom; each test overrides only what it is about.
import type { RoomMember } from './rooms.ts';
import type { ServiceResult } from './types.ts';

export const ok = (value: unknown): ServiceResult<unknown> => ({ ok: true, value });

/** A member with the given id (none when undefined); the epoch is left to its default. */
export function member(id: number | undefined, extra: Partial<RoomMember> = {}): RoomMember {
  return {
    ...(id !== undefined ? { id } : {}),
    username: `user${id}`,
    nameAr: `عضو ${id}`,
    instrumentId: 'oud',
    qIndex: null,
    cents: null,
    present: true,
    score: null,
    muted: false,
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
