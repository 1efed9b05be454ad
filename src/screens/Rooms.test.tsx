// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { FakeEngine } from '../app/fakeEngine.ts';
import { learnerStore } from '../app/learner.ts';
import { accountRouteFrom } from '../app/route.ts';
import { buttonByText, cleanUp, click, mount, settle } from '../app/testDom.ts';
import { frequencyOfQ, shortNoteLabel, simplestSpelling } from '../music/index.ts';
import { roomsTexts } from '../messages/rooms.ts';
import { RoomsScreen, roomExercisesFor } from './Rooms.tsx';
import { advance, fakeRoomService, member, ok, refused, roomRecord, signedInSession, submit, roomDeps, type } from './rooms/testService.ts';

// The runner is the exercise screen's; here it only has to hand a score back.
vi.mock('./Exercise.tsx', () => ({
  PlayRunner: ({ exercise, onScore }: { exercise: { id: string }; onScore?: (s: number) => void }) => (
    <div data-testid="runner" data-exercise={exercise.id}>
      <button type="button" onClick={() => onScore?.(83)}>
        runner-score
      </button>
    </div>
  ),
}));

const t = roomsTexts.rooms;
const f = roomsTexts.friends;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(async () => {
  await cleanUp();
  vi.useRealTimers();
});

async function openScreen(service: ReturnType<typeof fakeRoomService>, engine = new FakeEngine()) {
  const root = await mount(<RoomsScreen navigate={() => {}} engine={engine} deps={roomDeps(service.call)} session={signedInSession()} />);
  await settle();
  return root;
}

const codeField = (root: HTMLElement) => root.querySelector<HTMLInputElement>(`input[aria-label="${t.join.field}"]`);
const rows = (root: HTMLElement) => [...root.querySelectorAll('[data-testid="room-member"]')].map((r) => r.textContent);

describe('the rooms lobby', () => {
  it('shows its cards, kinds and the play exercises of the instrument', async () => {
    const root = await openScreen(fakeRoomService());
    expect(root.querySelector('h1')?.textContent).toBe(t.title);
    expect(root.textContent).toContain(t.subtitle);
    const titles = [...root.querySelectorAll('h2')].map((h) => h.textContent);
    expect(titles).toEqual([t.join.title, t.open.title, f.title, t.sent.title]);
    expect(root.textContent).toContain(`${t.join.instrumentBefore}عود${t.join.instrumentAfter}`);
    for (const kind of ['together', 'challenge', 'free'] as const) {
      expect(root.textContent).toContain(t.open.kinds[kind].label);
      expect(root.textContent).toContain(t.open.kinds[kind].note);
    }
    const options = [...root.querySelectorAll('select option')].map((o) => o.getAttribute('value'));
    expect(options).toEqual(roomExercisesFor('oud').map((e) => e.id));
    expect(options.length).toBeGreaterThan(0);
    expect(root.textContent).toContain(t.sent.why);
    expect(root.textContent).not.toContain(t.signIn);
  });

  it('shows only the microphone text where the engine cannot listen', async () => {
    const root = await mount(
      <RoomsScreen navigate={() => {}} engine={new FakeEngine({ listen: false })} deps={roomDeps(fakeRoomService().call)} session={signedInSession()} />,
    );
    expect(root.textContent).toContain(t.noMicrophone);
    expect(root.querySelector('form')).toBeNull();
  });

  it('joins with the trimmed, upper-cased code from four characters on, and shows a refusal as a warning', async () => {
    const service = fakeRoomService({ room_join: () => refused('لا غرفة بهذا الرمز.') });
    const root = await openScreen(service);
    const join = buttonByText(root, t.join.submit)!;
    await type(codeField(root), ' ab');
    expect(join.disabled).toBe(true);
    await type(codeField(root), 'abcdefghijk');
    expect(codeField(root)!.value).toBe('ABCDEFGH');
    await type(codeField(root), ' qx7k ');
    expect(join.disabled).toBe(false);
    await submit(join.closest('form'));
    expect(service.of('room_join')).toEqual([{ code: 'QX7K', instrumentId: 'oud' }]);
    expect(root.querySelector('[data-testid="rooms-warning"]')?.textContent).toBe('لا غرفة بهذا الرمز.');
  });

  it('opens a room of the chosen kind with the chosen exercise, sent for a free room too', async () => {
    const service = fakeRoomService({ room_create: (p) => ok({ room: roomRecord({ kind: p.kind }), me: 1, epoch: 1 }) });
    const root = await openScreen(service);
    const second = roomExercisesFor('oud')[1] ?? roomExercisesFor('oud')[0];
    await act(() => {
      const select = root.querySelector('select')!;
      select.value = second.id;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await click(root.querySelector('input[value="free"]'));
    expect(root.querySelector('select')).toBeNull();
    await submit(buttonByText(root, t.open.submit)!.closest('form'));
    expect(service.of('room_create')).toEqual([{ kind: 'free', exerciseId: second.id, instrumentId: 'oud' }]);
    expect(root.querySelector('h2')?.textContent).toBe(`${t.room.title}QX7K`);
  });
});

describe('inside a practice room', () => {
  async function enter(service: ReturnType<typeof fakeRoomService>, room = roomRecord(), engine = new FakeEngine()) {
    service.handlers.room_join = () => ok({ room, me: 1, epoch: 1 });
    const root = await openScreen(service, engine);
    await type(codeField(root), room.code as string);
    await submit(codeField(root)!.closest('form'));
    return root;
  }

  it('polls with the heard note, shows every member and dims the away ones', async () => {
    const engine = new FakeEngine();
    const service = fakeRoomService({
      room_poll: () =>
        ok({
          room: roomRecord({
            members: [member(1, { nameAr: 'سمير', qIndex: 138, cents: 4, score: 91 }), member(2, { nameAr: 'ليلى', instrumentId: 'violin', present: false })],
          }),
          me: 1,
        }),
    });
    const root = await enter(service, roomRecord(), engine);
    expect(root.textContent).toContain(`${t.room.host}سمير`);
    expect(root.textContent).toContain(t.room.note);
    expect(rows(root)).toEqual([`سمير${t.room.separator}عود${t.room.nothing}`, `ليلى${t.room.separator}كمنجة${t.room.nothing}`]);

    await act(() => engine.emit('audio://pitch-frame', { t: 1, f0: frequencyOfQ(139, 440) * 2 ** (-12 / 1200), conf: 0.9, rms: 0.1 }));
    await advance(500);
    expect(service.of('room_poll')).toEqual([{ code: 'QX7K', qIndex: 139, cents: -12 }]);
    const a4 = shortNoteLabel(simplestSpelling(138));
    expect(rows(root)[0]).toBe(`سمير${t.room.separator}عود${a4}٩١${t.room.percent}`);
    expect(root.querySelectorAll('.practice-room__member--away')).toHaveLength(1);
    expect(root.querySelector('.practice-room__member--away')?.textContent).toContain('ليلى');
  });

  it('ranks a challenge by score', async () => {
    const room = roomRecord({ kind: 'challenge', members: [member(1, { nameAr: 'أ', score: 40 }), member(2, { nameAr: 'ب' }), member(3, { nameAr: 'ج', score: 88 })] });
    const root = await enter(fakeRoomService(), room);
    expect([...root.querySelectorAll('.practice-room__name')].map((n) => n.textContent?.split(t.room.separator)[0])).toEqual(['ج', 'أ', 'ب']);
    expect([...root.querySelectorAll('.practice-room__rank')].map((n) => n.textContent)).toEqual(['١', '٢']);
  });

  it('counts down together, opens the room exercise at zero and sends its score once', async () => {
    const exercise = roomExercisesFor('oud')[0];
    const room = roomRecord({ exerciseId: exercise.id });
    const service = fakeRoomService({
      // The service's clock runs 3 s ahead of this one.
      room_start: (p) =>
        ok({
          room: roomRecord({
            exerciseId: exercise.id,
            startsAt: new Date(Date.now() + 3000 + (p.inSeconds as number) * 1000).toISOString(),
            serverNow: new Date(Date.now() + 3000).toISOString(),
          }),
        }),
      // Polls stay unanswered here, so only the start's own record drives the count-down.
      room_poll: () => new Promise(() => {}),
    });
    const root = await enter(service, room);
    await click(buttonByText(root, t.room.start));
    await settle();
    expect(service.of('room_start')).toEqual([{ code: 'QX7K', inSeconds: 6 }]);
    await advance(100);
    expect(root.querySelector('[data-testid="room-countdown"]')?.textContent).toBe(`${t.room.countdown}٦`);
    await advance(3000);
    expect(root.querySelector('[data-testid="room-countdown"]')?.textContent).toBe(`${t.room.countdown}٣`);
    expect(root.querySelector('[data-testid="runner"]')).toBeNull();
    await advance(3000);
    expect(root.querySelector('[data-testid="room-countdown"]')).toBeNull();
    expect(root.querySelector('[data-testid="runner"]')?.getAttribute('data-exercise')).toBe(exercise.id);

    await click(buttonByText(root, 'runner-score'));
    expect(service.of('room_poll').filter((p) => 'score' in p)).toEqual([{ code: 'QX7K', score: 83 }]);
  });

  it('starts listening at zero when the room has no exercise this version knows, and says so', async () => {
    const engine = new FakeEngine();
    const service = fakeRoomService({
      room_poll: () => new Promise(() => {}),
      room_start: () => ok({ room: roomRecord({ exerciseId: 'u9-from-the-future', startsAt: new Date(Date.now() + 6000).toISOString() }) }),
    });
    const root = await enter(service, roomRecord({ exerciseId: 'u9-from-the-future' }), engine);
    expect(root.textContent).toContain(t.room.unknownExercise);
    await click(buttonByText(root, t.room.start));
    await advance(6100);
    expect(engine.callsOf('startListening')).toHaveLength(1);
    expect(buttonByText(root, t.room.stopListening)).toBeDefined();
    expect(root.querySelector('[data-testid="runner"]')).toBeNull();
  });

  it('hides the count-down button from members and in free rooms, and leaves to the lobby', async () => {
    const service = fakeRoomService({ room_poll: () => new Promise(() => {}) });
    const root = await enter(service, roomRecord({ youAreHost: false }));
    expect(buttonByText(root, t.room.start)).toBeUndefined();
    await click(buttonByText(root, t.room.listen));
    await settle();
    expect(buttonByText(root, t.room.stopListening)).toBeDefined();
    await click(buttonByText(root, t.room.leave));
    await settle();
    expect(service.of('room_leave')).toEqual([{ code: 'QX7K' }]);
    expect(root.querySelector('h2')?.textContent).toBe(t.join.title);
    const polls = service.of('room_poll').length;
    await advance(2000);
    expect(service.of('room_poll')).toHaveLength(polls);

    const free = await enter(fakeRoomService({ room_poll: () => new Promise(() => {}) }), roomRecord({ kind: 'free' }));
    expect(buttonByText(free, t.room.start)).toBeUndefined();
  });

  it('shows a failed poll as a warning and keeps polling', async () => {
    let fail = true;
    const service = fakeRoomService({ room_poll: () => (fail ? refused('انقطع الاتصال بالغرفة.') : ok({ room: roomRecord(), me: 1 })) });
    const root = await enter(service);
    await advance(500);
    expect(root.querySelector('[data-testid="rooms-warning"]')?.textContent).toBe('انقطع الاتصال بالغرفة.');
    fail = false;
    await advance(500);
    expect(service.of('room_poll')).toHaveLength(2);
    expect(rows(root)).toHaveLength(2);
  });
});

describe('the friends card', () => {
  it('lists friends and waiting requests, sends a trimmed name, and reloads after any answer', async () => {
    let waiting = [{ username: 'layla', nameAr: 'ليلى' }];
    const service = fakeRoomService({
      friends_list: () => ok({ friends: [{ username: 'omar', nameAr: 'عمر' }, { username: 'hind', nameAr: 'هند' }], waiting }),
      friends_request: () => ok({}),
      friends_respond: () => refused('لم يُحسم الطلب.'),
    });
    const root = await openScreen(service);
    expect(root.querySelector('[data-testid="friends-list"]')?.textContent).toBe(`${f.list}عمر${f.separator}هند`);
    expect(root.textContent).toContain(f.waiting);
    expect(root.textContent).toContain('ليلى (layla)');

    const field = root.querySelector<HTMLInputElement>(`input[placeholder="${f.placeholder}"]`);
    const add = buttonByText(root, f.add)!;
    await type(field, '   ');
    expect(add.disabled).toBe(true);
    await type(field, '  karim ');
    await submit(add.closest('form'));
    expect(service.of('friends_request')).toEqual([{ username: 'karim' }]);
    expect(root.textContent).toContain(f.sent);
    expect(field!.value).toBe('');

    // Refused by the service: the list is asked again, still holds the request, and no error shows.
    await click(buttonByText(root, f.accept));
    await settle();
    expect(service.of('friends_respond')).toEqual([{ username: 'layla', accept: true }]);
    expect(service.of('friends_list')).toHaveLength(2);
    expect(root.textContent).toContain('ليلى (layla)');
    expect(root.querySelector('[data-testid="rooms-warning"]')).toBeNull();

    waiting = [];
    await click(buttonByText(root, f.refuse));
    await settle();
    expect(root.textContent).not.toContain(f.waiting);
  });

  it('shows the service message of a request, a refusal in the screen warning, and nothing for a failed load', async () => {
    const service = fakeRoomService({
      friends_list: () => refused('تعذّر إتمام الطلب.'),
      friends_request: (p) => (p.username === 'ghost' ? refused('لا حساب بهذا الاسم.') : ok({ message: 'أُرسل إلى عمر.' })),
    });
    const root = await openScreen(service);
    expect(root.querySelector('[data-testid="friends-list"]')?.textContent).toBe(f.none);
    expect(root.querySelector('[data-testid="rooms-warning"]')).toBeNull();
    const field = root.querySelector<HTMLInputElement>(`input[placeholder="${f.placeholder}"]`);
    await type(field, 'omar');
    await submit(field!.closest('form'));
    expect(root.textContent).toContain('أُرسل إلى عمر.');
    await type(field, 'ghost');
    await submit(field!.closest('form'));
    expect(root.querySelector('[data-testid="rooms-warning"]')?.textContent).toBe('لا حساب بهذا الاسم.');
    expect(field!.value).toBe('ghost');
  });
});

it('asks a signed-out learner to sign in, and the button leads to the account screen and back', async () => {
  learnerStore.updateSettings({ instrumentId: 'violin' });
  const navigate = vi.fn();
  const root = await mount(<RoomsScreen navigate={navigate} engine={new FakeEngine()} deps={roomDeps(fakeRoomService().call)} />);
  expect(root.textContent).toContain(t.signIn);
  expect(root.textContent).toContain(`${t.join.instrumentBefore}كمنجة${t.join.instrumentAfter}`);
  await click(buttonByText(root, 'سجّل الدخول'));
  expect(navigate).toHaveBeenCalledWith(accountRouteFrom({ name: 'rooms' }));
});
