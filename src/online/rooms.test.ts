import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { frequencyOfQ } from '../music/index.ts';
import {
  CountDown,
  RoomPoller,
  audioRulesOf,
  cleanLessonCode,
  heardOf,
  peersOf,
  practiceCodeField,
  practiceCodeOf,
  practiceCodeReady,
  rankMembers,
  readReply,
  type RoomCall,
} from './rooms.ts';
import { member, ok, roomRecord } from './testRooms.ts';
import type { ServiceResult } from './types.ts';

/** A service that answers each call when the test says so, so answers can come late or out of order. */
function scriptedService() {
  const calls: { command: string; payload: unknown; answer: (r: ServiceResult<unknown>) => void }[] = [];
  const call: RoomCall = (command, payload) =>
    new Promise((resolve) => {
      calls.push({ command, payload, answer: resolve });
    });
  return { call, calls };
}

const failed = (message: string): ServiceResult<unknown> => ({ ok: false, failure: 'offline', message });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => vi.useRealTimers());

describe('room poll', () => {
  it('sends the heard note every 500 ms, replaces the record with each reply and ignores answers after closing', async () => {
    const service = scriptedService();
    let heard = { qIndex: 138 as number | null, cents: -4 as number | null };
    const rooms: string[] = [];
    const failures: string[] = [];
    const poller = new RoomPoller({
      code: 'ABCD',
      lesson: false,
      call: service.call,
      timers: { setInterval: globalThis.setInterval, clearInterval: (h) => globalThis.clearInterval(h as never) },
      heard: () => heard,
      onReply: (r) => rooms.push(r.room.host),
      onFailure: (m) => failures.push(m),
    });
    poller.start();
    expect(service.calls).toHaveLength(0); // a practice room waits for the first tick
    await vi.advanceTimersByTimeAsync(500);
    expect(service.calls.map((c) => [c.command, c.payload])).toEqual([['room_poll', { code: 'ABCD', qIndex: 138, cents: -4 }]]);
    heard = { qIndex: null, cents: null };
    await vi.advanceTimersByTimeAsync(500);
    expect(service.calls[1].payload).toEqual({ code: 'ABCD', qIndex: null, cents: null });

    service.calls[0].answer(ok({ room: roomRecord({ host: 'أوّل' }) }));
    await vi.advanceTimersByTimeAsync(0);
    service.calls[1].answer(failed('تعذّر الوصول إلى الخادم. تحقّق من اتصالك.'));
    await vi.advanceTimersByTimeAsync(0);
    expect(rooms).toEqual(['أوّل']);
    expect(failures).toEqual(['تعذّر الوصول إلى الخادم. تحقّق من اتصالك.']);

    // A practice room keeps polling after a failure.
    await vi.advanceTimersByTimeAsync(500);
    expect(service.calls).toHaveLength(3);
    poller.stop();
    service.calls[2].answer(ok({ room: roomRecord({ host: 'متأخّر' }) }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(rooms).toEqual(['أوّل']);
    expect(service.calls).toHaveLength(3);
  });

  it('in a lesson polls at once, queues the signals in order and drops out on the first failed poll', async () => {
    const service = scriptedService();
    const replies: (number | null)[] = [];
    const failures: [string, boolean][] = [];
    const poller = new RoomPoller({
      code: 'K7Q2M',
      lesson: true,
      call: service.call,
      timers: { setInterval: globalThis.setInterval, clearInterval: (h) => globalThis.clearInterval(h as never) },
      heard: () => ({ qIndex: null, cents: null }),
      onReply: (r) => replies.push(r.me),
      onFailure: (m, dropped) => failures.push([m, dropped]),
    });
    poller.start();
    expect(service.calls).toHaveLength(1);
    const signal = (from: number, kind: string) => ({ from, fromEpoch: 1, kind, payload: { type: kind } });
    service.calls[0].answer(ok({ room: roomRecord({ kind: 'lesson' }), me: 4, signals: [signal(2, 'offer'), signal(3, 'ice')] }));
    await vi.advanceTimersByTimeAsync(500);
    service.calls[1].answer(ok({ room: roomRecord({ kind: 'lesson' }), me: 4, signals: [signal(2, 'ice')] }));
    await vi.advanceTimersByTimeAsync(0);
    expect(replies).toEqual([4, 4]);
    expect(poller.takeSignals().map((s) => [s.from, s.kind])).toEqual([
      [2, 'offer'],
      [3, 'ice'],
      [2, 'ice'],
    ]);
    expect(poller.takeSignals()).toEqual([]);

    await vi.advanceTimersByTimeAsync(500);
    service.calls[2].answer(failed('الغرفة انتهت.'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(failures).toEqual([['الغرفة انتهت.', true]]);
    expect(service.calls).toHaveLength(3);
    expect(poller.running).toBe(false);
  });

  it('sends a score as one poll of its own', async () => {
    const service = scriptedService();
    const poller = new RoomPoller({
      code: 'ABCD',
      lesson: false,
      call: service.call,
      heard: () => ({ qIndex: 1, cents: 1 }),
      onReply: () => {},
      onFailure: () => {},
    });
    void poller.sendScore(87);
    expect(service.calls.map((c) => c.payload)).toEqual([{ code: 'ABCD', score: 87 }]);
  });

  it('reads a member without id, instrument or epoch with the defaults', () => {
    const reply = readReply({ room: roomRecord({ members: [{ username: 'x', nameAr: 'س' }] }), me: 0 });
    expect(reply?.room.members[0]).toEqual({
      username: 'x',
      nameAr: 'س',
      instrumentId: 'oud',
      qIndex: null,
      cents: null,
      present: true,
      score: null,
      muted: false,
    });
    expect(readReply({ me: 3 })).toBeNull();
  });
});

describe('count-down', () => {
  it('ends at the same moment for a member whose service clock is 3 s ahead and for one whose clock agrees', async () => {
    const T = Date.now();
    const startsAt = new Date(T + 6000).toISOString();
    const seen = { ahead: [] as number[], level: [] as number[] };
    const startedAt = { ahead: 0, level: 0 };
    // The same true moment: the first member's local clock is 3 s behind the service.
    const ahead = new CountDown({
      lesson: false,
      now: () => Date.now() - 3000,
      onSeconds: (n) => seen.ahead.push(n),
      onStarted: () => (startedAt.ahead = Date.now()),
    });
    const level = new CountDown({
      lesson: false,
      onSeconds: (n) => seen.level.push(n),
      onStarted: () => (startedAt.level = Date.now()),
    });
    ahead.update({ startsAt, serverNow: new Date(T).toISOString() });
    level.update({ startsAt, serverNow: new Date(T).toISOString() });
    expect(ahead.seconds()).toBe(6);
    await vi.advanceTimersByTimeAsync(7000);
    expect(startedAt.ahead).toBe(T + 6000);
    expect(startedAt.level).toBe(T + 6000);
    expect(seen.ahead).toEqual(seen.level);
    expect(new Set(seen.ahead)).toEqual(new Set([6, 5, 4, 3, 2, 1, 0]));
  });

  it('starts once per start time, and again for a new one', async () => {
    let started = 0;
    const countDown = new CountDown({ lesson: false, onSeconds: () => {}, onStarted: () => started++ });
    const room = (ms: number) => ({ startsAt: new Date(Date.now() + ms).toISOString(), serverNow: new Date().toISOString() });
    const first = room(1000);
    countDown.update(first);
    await vi.advanceTimersByTimeAsync(1500);
    countDown.update({ ...first, serverNow: new Date().toISOString() });
    await vi.advanceTimersByTimeAsync(1500);
    expect(started).toBe(1);
    countDown.update(room(2000));
    await vi.advanceTimersByTimeAsync(2500);
    expect(started).toBe(2);
  });

  it('in a lesson counts on the local clock, ignoring the service clock', () => {
    const countDown = new CountDown({ lesson: true, onSeconds: () => {} });
    countDown.update({ startsAt: new Date(Date.now() + 4200).toISOString(), serverNow: new Date(Date.now() + 60_000).toISOString() });
    expect(countDown.seconds()).toBe(5);
  });
});

describe('ranking', () => {
  it('ranks a challenge by score with a missing score last and unranked, and leaves other kinds in order', () => {
    const members = [member(1, { score: 70 }), member(2), member(3, { score: 95 }), member(4, { score: 0 })];
    expect(rankMembers({ kind: 'challenge', members }).map((r) => [r.member.id, r.rank])).toEqual([
      [3, 1],
      [1, 2],
      [4, 3],
      [2, null],
    ]);
    expect(rankMembers({ kind: 'together', members }).map((r) => [r.member.id, r.rank])).toEqual([
      [1, null],
      [2, null],
      [3, null],
      [4, null],
    ]);
  });
});

describe('peer set', () => {
  it('with eight members gives the first six a full mesh of five legs each and the last two none', () => {
    const members = [1, 2, 3, 4, 5, 6, 7, 8].map((id) => member(id * 10, id === 2 ? { epoch: 3 } : {}));
    const legs = members.map((m) => peersOf(members, m.id!).map((p) => p.memberId));
    for (let i = 0; i < 6; i++) {
      expect(legs[i]).toHaveLength(5);
      expect(legs[i]).not.toContain(members[i].id);
      // Every leg is among the first six, and is answered from the other side.
      for (const other of legs[i]) {
        const j = members.findIndex((m) => m.id === other);
        expect(j).toBeLessThan(6);
        expect(legs[j]).toContain(members[i].id);
      }
    }
    expect(legs[6]).toEqual([]);
    expect(legs[7]).toEqual([]);
    expect(peersOf(members, 10).find((p) => p.memberId === 20)).toEqual({ memberId: 20, epoch: 3 });
    expect(peersOf(members, 10).find((p) => p.memberId === 30)).toEqual({ memberId: 30, epoch: 1 });
  });

  it('skips members without an id', () => {
    const members = [member(1), member(undefined), member(2)];
    expect(peersOf(members, 1)).toEqual([{ memberId: 2, epoch: 1 }]);
  });

  it('tells the mesh the turn, the host and who is muted', () => {
    const room = { solo: 2, youAreHost: false, members: [member(1, { muted: true }), member(2), member(3, { muted: true })] };
    expect(audioRulesOf(room, 3)).toEqual({ solo: 2, meId: 3, amHost: false, mutedByHost: true, silenced: [1, 3] });
    expect(audioRulesOf(room, 2).mutedByHost).toBe(false);
  });
});

describe('join codes', () => {
  it.each([
    ['k7q2m', 'K7Q2M', false],
    ['٤٥ab٩z', '45AB9', false],
    ['۴۵ab۹', '45AB9', false],
    ['كود12', '12', true],
    [' ab-cd ', 'ABCD', true],
    ['ABCDEFG', 'ABCDE', false],
  ])('lesson code %j reads %j (dropped: %j)', (typed, code, dropped) => {
    expect(cleanLessonCode(typed)).toEqual({ code, dropped });
  });

  it.each([
    ['abc', 'ABC', false],
    [' abcd ', 'ABCD', true],
    ['   ab ', 'AB', false],
    ['abcd', 'ABCD', true],
  ])('practice code %j is sent as %j (ready: %j)', (field, sent, ready) => {
    expect(practiceCodeOf(field)).toBe(sent);
    expect(practiceCodeReady(field)).toBe(ready);
  });

  it('keeps at most eight characters in the practice field', () => {
    expect(practiceCodeField('abcdefghij')).toBe('ABCDEFGH');
  });
});

describe('heard note', () => {
  it('takes the nearest grid note and its rounded cents, nothing for an unvoiced frame', () => {
    const f = frequencyOfQ(138, 440) * 2 ** (12.4 / 1200);
    expect(heardOf(f, 440)).toEqual({ qIndex: 138, cents: 12 });
    expect(heardOf(frequencyOfQ(139, 440) * 2 ** (-20 / 1200), 440)).toEqual({ qIndex: 139, cents: -20 });
    expect(heardOf(null, 440)).toEqual({ qIndex: null, cents: null });
  });
});
