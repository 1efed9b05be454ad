// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { FakeEngine } from '../app/fakeEngine.ts';
import { buttonByText, cleanUp, click, mount, settle } from '../app/testDom.ts';
import { exercisesFor, type PlayExercise } from '../curriculum/index.ts';
import { AUDIO_EVENTS } from '../engine/types.ts';
import { instrumentById, playableRange } from '../music/index.ts';
import { framesOf } from '../testaudio/frames.ts';
import { prepareExercise } from './exercise/prepare.ts';
import { loadVexFlowWithFixedMeasure } from '../components/vexflowTesting.ts';
import { roomsTexts } from '../messages/rooms.ts';
import type { AudioRules, PeerRef, RoomSignal } from '../online/rooms.ts';
import { ClassroomScreen, WEB_APP_ADDRESS } from './Classroom.tsx';
import type { LessonMesh, MeshFactory, MeshInit, MeshLeg, MeshVoice } from './classroom/lessonMesh.ts';
import type { LessonMedia } from './classroom/media.ts';
import { advance, fakeRoomService, member, ok, refused, roomRecord, signedInSession, submit, roomDeps, type } from './rooms/testService.ts';

const c = roomsTexts.classroom;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(async () => {
  await cleanUp();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A mesh that keeps what the lesson told it, and lets the test publish voices and legs. */
class FakeMesh implements LessonMesh {
  calls: [string, unknown][] = [];
  legs: MeshLeg[] = [];
  constructor(readonly init: MeshInit) {}
  start(local: MediaStream) {
    this.calls.push(['start', local]);
  }
  setCamera(track: MediaStreamTrack | null) {
    this.calls.push(['setCamera', track]);
  }
  setPeers(peers: readonly PeerRef[]) {
    this.calls.push(['setPeers', peers]);
  }
  receive(signals: readonly RoomSignal[]) {
    this.calls.push(['receive', signals]);
  }
  setAudio(rules: AudioRules) {
    this.calls.push(['setAudio', rules]);
  }
  diagnose() {
    return Promise.resolve(this.legs);
  }
  stop() {
    this.calls.push(['stop', null]);
  }
  of(name: string) {
    return this.calls.filter(([n]) => n === name).map(([, v]) => v);
  }
}

function fakeFactory(available = true) {
  const made: FakeMesh[] = [];
  const factory: MeshFactory = {
    available: () => available,
    create: (init) => {
      const mesh = new FakeMesh(init);
      made.push(mesh);
      return mesh;
    },
  };
  return { factory, made };
}

function fakeTrack(kind: 'audio' | 'video') {
  return { kind, enabled: true, stopped: false, stop() {
    this.stopped = true;
  } };
}

function fakeStream(tracks: ReturnType<typeof fakeTrack>[]) {
  return {
    getTracks: () => tracks,
    getAudioTracks: () => tracks.filter((t) => t.kind === 'audio'),
    getVideoTracks: () => tracks.filter((t) => t.kind === 'video'),
  } as unknown as MediaStream;
}

function fakeMedia(allowMic = true, allowCamera = true) {
  const micTrack = fakeTrack('audio');
  const camTrack = fakeTrack('video');
  const media: LessonMedia = {
    microphone: () => Promise.resolve(allowMic ? fakeStream([micTrack]) : null),
    camera: () => Promise.resolve(allowCamera ? (camTrack as unknown as MediaStreamTrack) : null),
  };
  return { media, micTrack, camTrack };
}

const codeField = (root: HTMLElement) => root.querySelector<HTMLInputElement>(`input[aria-label="${c.join.field}"]`);

interface Setup {
  service?: ReturnType<typeof fakeRoomService>;
  available?: boolean;
  teacher?: boolean;
  media?: ReturnType<typeof fakeMedia>;
  confirm?: (q: string) => boolean;
  engine?: FakeEngine;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
}

async function screen(setup: Setup = {}) {
  const service = setup.service ?? fakeRoomService();
  const mesh = fakeFactory(setup.available ?? true);
  const media = setup.media ?? fakeMedia();
  const engine = setup.engine ?? new FakeEngine();
  const questions: string[] = [];
  const root = await mount(
    <ClassroomScreen
      navigate={() => {}}
      engine={engine}
      deps={roomDeps(service.call)}
      session={signedInSession(setup.teacher ?? false)}
      meshFactory={mesh.factory}
      media={media.media}
      storage={setup.storage ?? null}
      confirm={(q) => {
        questions.push(q);
        return setup.confirm ? setup.confirm(q) : true;
      }}
    />,
  );
  return { root, service, mesh, media, engine, questions };
}

const lessonRoom = (extra: Record<string, unknown> = {}) =>
  roomRecord({
    code: 'K7Q2M',
    kind: 'lesson',
    youAreHost: false,
    members: [member(1, { nameAr: 'الأستاذ سمير' }), member(2, { nameAr: 'ليلى' }), member(3, { nameAr: 'عمر' })],
    ...extra,
  });

/** Joins a lesson as member `me`; polls answer with `room` unless the test sets its own handler. */
async function joinLesson(setup: Setup & { me?: number; room?: Record<string, unknown> } = {}) {
  const service = setup.service ?? fakeRoomService();
  const room = setup.room ?? lessonRoom();
  service.handlers.room_join ??= () => ok({ room, me: setup.me ?? 3, epoch: 1 });
  service.handlers.room_poll ??= () => ok({ room, me: setup.me ?? 3, signals: [] });
  const s = await screen({ ...setup, service });
  await type(codeField(s.root), 'k7q2m');
  await submit(codeField(s.root)!.closest('form'));
  await settle();
  return s;
}

const tiles = (root: HTMLElement) => [...root.querySelectorAll('[data-testid="lesson-tile"]')];

describe('the lesson lobby', () => {
  it('cleans the code as typed, hints at the keyboard, and joins at five characters', async () => {
    const service = fakeRoomService({ room_join: () => refused('لا حصّة بهذا الرمز.') });
    const { root } = await screen({ service });
    expect(root.querySelector('h1')?.textContent).toBe(c.title);
    expect(root.textContent).toContain(c.subtitle);
    const join = buttonByText(root, c.join.submit)!;
    await type(codeField(root), 'ك٤ab');
    expect(codeField(root)!.value).toBe('4AB');
    expect(root.textContent).toContain(c.join.hint);
    expect(join.disabled).toBe(true);
    await type(codeField(root), '4ab9z');
    expect(root.textContent).not.toContain(c.join.hint);
    expect(join.disabled).toBe(false);
    await submit(join.closest('form'));
    expect(service.of('room_join')).toEqual([{ code: '4AB9Z', instrumentId: 'oud' }]);
    expect(root.querySelector('[data-testid="classroom-warning"]')?.textContent).toBe('لا حصّة بهذا الرمز.');
    // Only a teacher opens a lesson; WebRTC is here, so no warning.
    expect(root.textContent).not.toContain(c.open.title);
    expect(root.querySelector('[data-testid="classroom-no-webrtc"]')).toBeNull();
  });

  it('lets a teacher open a lesson, open to anyone with a seat count', async () => {
    const service = fakeRoomService({ room_create: () => refused('تجاوزتَ الحدّ المسموح. حاول لاحقاً.') });
    const { root } = await screen({ service, teacher: true });
    const openButton = buttonByText(root, c.open.submit)!;
    expect(root.querySelector('select')).toBeNull();
    await submit(openButton.closest('form'));
    await click(root.querySelector('input[role="switch"]'));
    const seats = root.querySelector('select')!;
    expect([...seats.options].map((o) => o.value)).toEqual(['2', '3', '4', '5', '6', '7', '8']);
    expect(seats.value).toBe('8');
    await act(() => {
      seats.value = '4';
      seats.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await submit(openButton.closest('form'));
    expect(service.of('room_create')).toEqual([
      { kind: 'lesson', exerciseId: '', instrumentId: 'oud', public: false, seats: 8 },
      { kind: 'lesson', exerciseId: '', instrumentId: 'oud', public: true, seats: 4 },
    ]);
  });

  it('warns where the device cannot carry voices, naming the web app', async () => {
    const { root } = await screen({ available: false });
    const warning = root.querySelector('[data-testid="classroom-no-webrtc"]');
    expect(warning?.textContent).toBe(`${c.noWebRtcBefore} ${WEB_APP_ADDRESS} ${c.noWebRtcAfter}`);
    expect(warning?.querySelector('strong')?.textContent).toBe(WEB_APP_ADDRESS);
  });

  it('does not start a lesson without a member id', async () => {
    const service = fakeRoomService({ room_join: () => ok({ room: lessonRoom(), me: 0, epoch: 1 }) });
    const { root, mesh } = await joinLesson({ service });
    expect(root.querySelector('[data-testid="classroom-warning"]')?.textContent).toBe(c.cannotStart);
    expect(mesh.made).toHaveLength(0);
  });
});

describe('in the lesson', () => {
  it('polls at once, then hands the mesh its peers, the queued signals in one batch and the audio rules', async () => {
    const signal = (kind: string) => ({ from: 1, fromEpoch: 1, kind, payload: {} });
    const room = lessonRoom({ solo: 2, members: [member(1, { nameAr: 'الأستاذ سمير' }), member(2, { nameAr: 'ليلى', muted: true }), member(3, { nameAr: 'عمر' })] });
    const service = fakeRoomService({
      room_join: () => ok({ room, me: 3, epoch: 1 }),
      room_poll: () => ok({ room, me: 3, signals: [signal('offer'), signal('ice')] }),
    });
    const { root, mesh, media, engine } = await joinLesson({ service });
    const [made] = mesh.made;
    expect(made.init.me).toBe(3);
    expect(service.of('room_poll')).toHaveLength(1);
    expect(made.of('start')).toHaveLength(1);
    expect(engine.callsOf('startListening')).toHaveLength(1);
    expect(made.calls.map(([n]) => n).filter((n) => n !== 'start')).toEqual(['setPeers', 'receive', 'setAudio']);
    expect(made.of('setPeers')[0]).toEqual([
      { memberId: 1, epoch: 1 },
      { memberId: 2, epoch: 1 },
    ]);
    expect((made.of('receive')[0] as RoomSignal[]).map((s) => s.kind)).toEqual(['offer', 'ice']);
    expect(made.of('setAudio')[0]).toEqual({ solo: 2, meId: 3, amHost: false, mutedByHost: false, silenced: [2] });

    expect(tiles(root).map((t) => t.querySelector('.lesson-tile__name')?.textContent)).toEqual(['الأستاذ سمير', 'ليلى']);
    expect(tiles(root)[1].textContent).toContain(c.tile.turn);
    expect(tiles(root)[1].textContent).toContain(c.tile.muted);
    expect(tiles(root)[0].querySelector('.lesson-tile__initial')?.textContent).toBe('ا');
    expect(root.querySelector('[data-testid="lesson-voices"]')?.textContent).toBe('الأصوات: ٣ من ٦');
    // Another member has the turn: the microphone is named so and cannot be pressed.
    const mic = root.querySelector<HTMLButtonElement>('[data-testid="lesson-mic"]')!;
    expect(mic.textContent).toBe(c.bar.mic.turnElsewhere.long);
    expect(mic.disabled).toBe(true);
    expect(media.micTrack.enabled).toBe(true);
    // No host buttons for a member.
    expect(buttonByText(root, c.tile.giveTurn)).toBeUndefined();

    await advance(500);
    expect(service.of('room_poll')).toHaveLength(2);
  });

  it('shows what each member plays, coloured by how far off it is, and the failed legs', async () => {
    const room = lessonRoom({ members: [member(1, { nameAr: 'سمير', qIndex: 138, cents: -30 }), member(2, { nameAr: 'ليلى', qIndex: 120, cents: 5 }), member(3)] });
    const { root, mesh } = await joinLesson({ room });
    const notes = tiles(root).map((t) => t.querySelector('[data-testid="lesson-tile-note"]')!);
    expect(notes[0].textContent).toMatch(/ −٣٠$/u);
    expect(notes[0].className).toContain('lesson__note--warn');
    expect(notes[1].className).toContain('lesson__note--ok');

    const voices: MeshVoice[] = [
      { memberId: 1, stream: null, state: 'failed', silenced: false },
      { memberId: 2, stream: null, state: 'live', silenced: false },
    ];
    mesh.made[0].legs = [
      { memberId: 1, state: 'failed', transceivers: [] },
      { memberId: 2, state: 'live', transceivers: [{ kind: 'audio', direction: 'sendrecv', bytesSent: 1200, bytesReceived: 800 }] },
    ];
    await act(() => mesh.made[0].init.voices(voices));
    await settle();
    expect(tiles(root)[0].textContent).toContain(c.tile.failed);
    expect(tiles(root)[1].textContent).not.toContain(c.tile.failed);
    expect(root.querySelector('.lesson__dot')?.getAttribute('data-health')).toBe('dead');

    await click(root.querySelector(`button[aria-label="${c.strip.health}"]`));
    const sheet = root.querySelector('[data-testid="lesson-connection"]')!;
    expect([...sheet.querySelectorAll('.lesson-sheet__leg-head')].map((l) => l.textContent)).toEqual([
      `سمير — ${c.sheet.failed}`,
      `ليلى — ${c.sheet.live}`,
    ]);
    expect(sheet.querySelector('.lesson-sheet__transceiver')?.textContent).toBe('audio sendrecv ↑ ١٢٠٠ ↓ ٨٠٠');
  });

  it('with no legs says so on the connection sheet', async () => {
    const { root } = await joinLesson();
    expect(root.querySelector('.lesson__dot')?.getAttribute('data-health')).toBe('off');
    await click(root.querySelector(`button[aria-label="${c.strip.health}"]`));
    expect(root.textContent).toContain(c.sheet.noLegs);
  });

  it('mutes the own microphone track without the mesh, and says when the host muted it', async () => {
    const service = fakeRoomService();
    let mutedByHost = false;
    service.handlers.room_poll = () => ok({ room: lessonRoom({ members: [member(1), member(2), member(3, { muted: mutedByHost })] }), me: 3 });
    const { root, media, mesh } = await joinLesson({ service });
    const mic = () => root.querySelector<HTMLButtonElement>('[data-testid="lesson-mic"]')!;
    expect(mic().textContent).toBe(c.bar.mic.open.long);
    await click(mic());
    expect(media.micTrack.enabled).toBe(false);
    expect(mic().textContent).toBe(c.bar.mic.selfMuted.long);
    const audioCalls = mesh.made[0].of('setAudio').length;
    await click(mic());
    expect(media.micTrack.enabled).toBe(true);
    expect(mesh.made[0].of('setAudio')).toHaveLength(audioCalls);

    mutedByHost = true;
    await advance(500);
    expect(mic().textContent).toBe(c.bar.mic.mutedByHost.long);
    expect(mic().disabled).toBe(true);
    expect(root.textContent).toContain(c.mutedByHost);
  });

  it('takes the short labels on a narrow screen', async () => {
    vi.spyOn(window, 'matchMedia').mockImplementation(
      (query: string) => ({ matches: query.includes('700'), addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
    );
    const { root } = await joinLesson({ room: lessonRoom({ youAreHost: true }), me: 1 });
    expect(root.querySelector('[data-testid="lesson-mic"]')?.textContent).toBe(c.bar.mic.open.short);
    expect(buttonByText(root, c.bar.camera.off.short)).toBeDefined();
    expect(buttonByText(root, c.bar.manage.short)).toBeDefined();
    expect(buttonByText(root, c.bar.end.short)).toBeDefined();
    expect(buttonByText(root, c.manage.countIn)).toBeUndefined();
  });

  it('tells the microphone and camera refusals', async () => {
    const { root, mesh } = await joinLesson({ media: fakeMedia(false, false) });
    expect(root.textContent).toContain(c.micRefused);
    expect(mesh.made[0].of('start')).toHaveLength(0);
    expect(root.querySelector<HTMLButtonElement>('[data-testid="lesson-mic"]')!.disabled).toBe(true);
    await click(buttonByText(root, c.bar.camera.off.long));
    await settle();
    expect(root.textContent).toContain(c.cameraRefused);
  });

  it('sends the camera to the mesh and takes it back', async () => {
    const { root, mesh, media } = await joinLesson();
    await click(buttonByText(root, c.bar.camera.off.long));
    await settle();
    expect(mesh.made[0].of('setCamera')).toEqual([media.camTrack]);
    await click(buttonByText(root, c.bar.camera.on.long));
    expect(mesh.made[0].of('setCamera')).toEqual([media.camTrack, null]);
    expect(media.camTrack.stopped).toBe(true);
  });

  it('tells the seventh member that the six voices are taken, and the host how many are in the room', async () => {
    const seven = [1, 2, 3, 4, 5, 6, 7].map((id) => member(id));
    const late = await joinLesson({ room: lessonRoom({ members: seven }), me: 7 });
    expect(late.root.textContent).toContain(c.beyondSix);
    expect(late.mesh.made[0].of('setPeers')[0]).toEqual([]);
    await cleanUp();
    const host = await joinLesson({ room: lessonRoom({ members: seven, youAreHost: true }), me: 1 });
    expect(host.root.textContent).toContain(`${c.fullBefore}٧${c.fullAfter}`);
    expect(host.root.textContent).not.toContain(c.beyondSix);
  });

  it('drops to the lobby with the message when a poll fails, releasing everything', async () => {
    const service = fakeRoomService();
    let fail = false;
    service.handlers.room_poll = () => (fail ? refused('انتهت الحصّة.') : ok({ room: lessonRoom(), me: 3 }));
    const { root, mesh, media, engine } = await joinLesson({ service });
    fail = true;
    await advance(500);
    expect(root.querySelector('[data-testid="classroom-warning"]')?.textContent).toBe('انتهت الحصّة.');
    expect(mesh.made[0].of('stop')).toHaveLength(1);
    expect(media.micTrack.stopped).toBe(true);
    expect(engine.callsOf('stopListening').length).toBeGreaterThan(0);
    const polls = service.of('room_poll').length;
    await advance(2000);
    expect(service.of('room_poll')).toHaveLength(polls);
  });

  it('lets a member leave, and asks the host before ending the lesson for everyone', async () => {
    const member3 = await joinLesson();
    await click(buttonByText(member3.root, c.bar.leave));
    await settle();
    expect(member3.questions).toEqual([]);
    expect(member3.service.of('room_leave')).toEqual([{ code: 'K7Q2M' }]);
    expect(member3.mesh.made[0].of('stop')).toHaveLength(1);
    expect(member3.root.querySelector('h1')?.textContent).toBe(c.title);
    await cleanUp();

    let answer = false;
    const host = await joinLesson({ room: lessonRoom({ youAreHost: true }), me: 1, confirm: () => answer });
    await click(buttonByText(host.root, c.bar.end.long));
    expect(host.questions).toEqual([c.confirmEnd]);
    expect(host.service.of('room_leave')).toEqual([]);
    answer = true;
    await click(buttonByText(host.root, c.bar.end.long));
    await settle();
    expect(host.service.of('room_leave')).toEqual([{ code: 'K7Q2M' }]);
  });
});

describe('the host', () => {
  it('gives and ends the turn, mutes, and removes only after confirming', async () => {
    let answer = false;
    const service = fakeRoomService();
    let solo: number | null = null;
    service.handlers.room_solo = (p) => {
      solo = p.username === 'user2' ? 2 : null;
      return ok({});
    };
    service.handlers.room_poll = () => ok({ room: lessonRoom({ youAreHost: true, solo }), me: 1 });
    const { root, questions } = await joinLesson({ service, room: lessonRoom({ youAreHost: true }), me: 1, confirm: () => answer });
    const layla = () => tiles(root).find((t) => t.textContent?.includes('ليلى'))!;
    await click(buttonByText(layla(), c.tile.giveTurn));
    await advance(500);
    expect(layla().textContent).toContain(c.tile.turn);
    await click(buttonByText(layla(), c.tile.endTurn));
    await click(buttonByText(layla(), c.tile.mute));
    await click(buttonByText(layla(), c.tile.remove));
    answer = true;
    await click(buttonByText(layla(), c.tile.remove));
    await settle();
    expect(service.of('room_solo')).toEqual([
      { code: 'K7Q2M', username: 'user2' },
      { code: 'K7Q2M', username: '' },
    ]);
    expect(service.of('room_mute')).toEqual([{ code: 'K7Q2M', username: 'user2', muted: true }]);
    expect(questions).toEqual([`${c.tile.confirmRemoveBefore}ليلى${c.tile.confirmRemoveAfter}`, `${c.tile.confirmRemoveBefore}ليلى${c.tile.confirmRemoveAfter}`]);
    expect(service.of('room_remove')).toEqual([{ code: 'K7Q2M', username: 'user2' }]);
  });

  it('chooses the exercise and the turn in the sheet, counts everyone in, and shows a refusal', async () => {
    const service = fakeRoomService();
    service.handlers.room_start = () => ok({ room: lessonRoom({ youAreHost: true, startsAt: new Date(Date.now() + 6000).toISOString() }) });
    service.handlers.room_poll = () => new Promise(() => {});
    service.handlers.room_join = () => ok({ room: lessonRoom({ youAreHost: true }), me: 1, epoch: 1 });
    const { root } = await joinLesson({ service, me: 1 });
    await click(buttonByText(root, c.bar.manage.long));
    const sheet = root.querySelector('[data-testid="lesson-manage"]')!;
    const [exerciseChoice, turnChoice] = [...sheet.querySelectorAll('select')];
    const plays = exercisesFor('oud').filter((e) => e.type === 'play');
    expect([...exerciseChoice.options].map((o) => o.textContent)).toEqual([c.manage.noExercise, ...plays.map((e) => e.titleAr)]);
    expect([...turnChoice.options].map((o) => o.textContent)).toEqual([c.manage.everyone, `الأستاذ سمير ${c.manage.me}`, 'ليلى', 'عمر']);
    await act(() => {
      exerciseChoice.value = plays[0].id;
      exerciseChoice.dispatchEvent(new Event('change', { bubbles: true }));
      turnChoice.value = 'user3';
      turnChoice.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(service.of('room_set_exercise')).toEqual([{ code: 'K7Q2M', exerciseId: plays[0].id }]);
    expect(service.of('room_solo')).toEqual([{ code: 'K7Q2M', username: 'user3' }]);
    await click(buttonByText(sheet, c.manage.together));
    expect(service.of('room_solo')[1]).toEqual({ code: 'K7Q2M', username: '' });

    await click(buttonByText(sheet, c.manage.countIn));
    await settle();
    expect(service.of('room_start')).toEqual([{ code: 'K7Q2M', inSeconds: 6 }]);
    await advance(200);
    expect(root.querySelector('[data-testid="lesson-count"]')?.textContent).toBe('٦');
    await advance(6000);
    expect(root.querySelector('[data-testid="lesson-count"]')).toBeNull();

    service.handlers.room_mute = () => refused('لست صاحب الحصّة.');
    await click(buttonByText(tiles(root)[0], c.tile.mute));
    await settle();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('لست صاحب الحصّة.');
  });
});

describe('incoming voices', () => {
  it('plays each voice in a hidden audio element, muted when silenced, and offers a button when autoplay is refused', async () => {
    // The test page holds no real media streams; the element only has to be handed one.
    vi.spyOn(HTMLMediaElement.prototype, 'srcObject', 'set').mockImplementation(() => {});
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.reject(Object.assign(new Error('no'), { name: 'NotAllowedError' })));
    const { root, mesh } = await joinLesson();
    const stream = fakeStream([fakeTrack('audio')]);
    await act(() =>
      mesh.made[0].init.voices([
        { memberId: 1, stream, state: 'live', silenced: false },
        { memberId: 2, stream: fakeStream([fakeTrack('audio')]), state: 'live', silenced: true },
      ]),
    );
    await settle();
    const audio = [...root.querySelectorAll<HTMLAudioElement>('.lesson__audio audio')];
    expect(audio.map((a) => [a.getAttribute('data-member'), a.muted])).toEqual([
      ['1', false],
      ['2', true],
    ]);
    expect(root.textContent).toContain(c.autoplay);
    play.mockImplementation(() => Promise.resolve());
    await click(buttonByText(root, c.playAudio));
    await settle();
    expect(root.textContent).not.toContain(c.autoplay);
  });
});

// The stand and the phrase maker draw staves; happy-dom has no canvas to measure glyphs with.
beforeAll(async () => {
  await loadVexFlowWithFixedMeasure();
});

describe('the music stand', () => {
  const plays = exercisesFor('oud').filter((e): e is PlayExercise => e.type === 'play');
  const play = plays.filter((e) => (e.fingering?.length ?? 0) > 0)[0];
  const other = plays.filter((e) => e.id !== play.id)[0];
  const stand = (root: HTMLElement) => root.querySelector<HTMLElement>('[data-testid="lesson-stand"]');
  const marks = (root: HTMLElement) =>
    [...root.querySelectorAll('[data-testid="lesson-stand-board"] .fingerboard__mark')].map((m) => [
      m.textContent,
      [...m.classList].find((k) => k.startsWith('fingerboard__mark--'))!.slice('fingerboard__mark--'.length),
    ]);

  async function standLesson(extra: Record<string, unknown> = {}, me = 3) {
    const current = { room: lessonRoom({ exerciseId: play.id, ...extra }) };
    const service = fakeRoomService();
    service.handlers.room_join = () => ok({ room: current.room, me, epoch: 1 });
    service.handlers.room_poll = () => ok({ room: current.room, me, signals: [] });
    const s = await joinLesson({ service, me });
    return { ...s, current };
  }

  it('shows the exercise with numbered fingering, folds to a strip, and reopens on a new exercise and on the turn', async () => {
    const { root, current } = await standLesson();
    expect(stand(root)?.querySelector('h2')?.textContent).toBe(play.titleAr);
    expect(marks(root).map(([label]) => label)).toEqual(play.fingering!.map((_, i) => (i < 8 ? '١٢٣٤٥٦٧٨'[i] : String(i + 1))));
    expect(marks(root).every(([, tone]) => tone === 'target')).toBe(true);

    await click(buttonByText(root, c.stand.hide));
    expect(stand(root)?.textContent).toBe(`▸ ${play.titleAr}`);
    await advance(500);
    expect(stand(root)?.textContent).toBe(`▸ ${play.titleAr}`);

    current.room = lessonRoom({ exerciseId: other.id });
    await advance(500);
    expect(stand(root)?.querySelector('h2')?.textContent).toBe(other.titleAr);

    await click(buttonByText(root, c.stand.hide));
    current.room = lessonRoom({ exerciseId: other.id, solo: 3 });
    await advance(500);
    expect(stand(root)?.querySelector('h2')?.textContent).toBe(other.titleAr);
    // The mirror is off in the settings: the member with the turn is told where to find it.
    expect(stand(root)?.textContent).toContain(c.stand.mirrorOff);
  });

  it('follows the member with the turn: the active mark moves with their playing', async () => {
    const engine = new FakeEngine();
    const current = { room: lessonRoom({ exerciseId: play.id }) };
    const service = fakeRoomService();
    service.handlers.room_join = () => ok({ room: current.room, me: 3, epoch: 1 });
    service.handlers.room_poll = () => ok({ room: current.room, me: 3, signals: [] });
    const { root } = await joinLesson({ service, me: 3, engine });
    const expected = prepareExercise(play, instrumentById('oud'), { refA4: 440, voiceRange: null }).expected;
    const playFirstTwo = () =>
      act(() => {
        const frames = framesOf([
          { s: 0.6, q: expected[0].qIndex },
          { s: 0.15, q: null },
          { s: 0.6, q: expected[1].qIndex },
        ]);
        for (const frame of frames) engine.emit(AUDIO_EVENTS.pitch, frame);
      });
    // Without the turn, playing moves nothing on the stand.
    await playFirstTwo();
    expect(marks(root).every(([, tone]) => tone === 'target')).toBe(true);

    current.room = lessonRoom({ exerciseId: play.id, solo: 3 });
    await advance(500);
    expect(marks(root)[0]).toEqual(['١', 'active']);
    expect(marks(root).slice(1).every(([, tone]) => tone === 'ghost')).toBe(true);
    await playFirstTwo();
    expect(marks(root)[0]).toEqual(['١', 'correct']);
    expect(marks(root).findIndex(([, tone]) => tone === 'active')).toBeGreaterThan(0);
  });

  it('tells a member whose instrument the stand cannot draw yet', async () => {
    const { root } = await standLesson({
      members: [member(1, { nameAr: 'الأستاذ سمير' }), member(2, { nameAr: 'ليلى' }), member(3, { nameAr: 'عمر', instrumentId: 'qanun' })],
    });
    expect(stand(root)?.textContent).toContain(c.stand.notShown);
    expect(root.querySelector('[data-testid="lesson-stand-board"]')).toBeNull();
  });
});

describe('the phrase maker', () => {
  const OUD = instrumentById('oud');
  const { low, high } = playableRange(OUD);
  const phrase = (root: HTMLElement) => root.querySelector<HTMLElement>('[data-testid="lesson-phrase"]');

  async function hostLesson(instrumentId = 'oud', saved: () => ReturnType<typeof ok> = () => ok({ score: { id: 42, title: 'x' } })) {
    const engine = new FakeEngine();
    const room = lessonRoom({ youAreHost: true, instrumentId });
    const service = fakeRoomService();
    service.handlers.room_join = () => ok({ room, me: 1, epoch: 1 });
    service.handlers.room_poll = () => new Promise(() => {});
    service.handlers.score_save = saved;
    const s = await joinLesson({ service, me: 1, engine });
    return { ...s, engine };
  }

  async function playPhrase(root: HTMLElement, engine: FakeEngine, qs: number[]) {
    await click(buttonByText(phrase(root)!, c.phrase.play));
    await act(() => {
      const parts = qs.flatMap((q) => [
        { s: 0.45, q },
        { s: 0.08, q: null },
      ]);
      for (const frame of framesOf([{ s: 0.2, q: null }, ...parts, { s: 0.3, q: null }])) engine.emit(AUDIO_EVENTS.pitch, frame);
    });
    await click(buttonByText(phrase(root)!, c.phrase.done));
  }

  it('opens from the sheet on an oud lesson, writes the phrase, saves it and puts it before the class', async () => {
    const { root, engine, service } = await hostLesson();
    await click(buttonByText(root, c.bar.manage.long));
    await click(buttonByText(root.querySelector('[data-testid="lesson-manage"]')!, c.phrase.open));
    expect(phrase(root)?.textContent).toContain(c.phrase.note);

    await playPhrase(root, engine, [low + 10, low + 14, low + 18]);
    expect(root.querySelector('[data-testid="lesson-phrase-count"]')?.textContent).toBe('٣ نغمات' + c.phrase.guessed);
    const name = phrase(root)!.querySelector<HTMLInputElement>('input[type="text"]')!;
    expect(name.placeholder).toBe(c.phrase.placeholder);
    expect(name.maxLength).toBe(60);
    await type(name, '  صعود راست ');
    await click(buttonByText(phrase(root)!, c.phrase.put));
    await settle();

    const [sent] = service.of('score_save');
    expect(sent).toMatchObject({ title: 'صعود راست', bpmStated: false });
    expect(typeof sent.bpm).toBe('number');
    expect(sent.notes).toEqual([
      { q: low + 10, beats: expect.any(Number), rest: false },
      { q: low + 14, beats: expect.any(Number), rest: false },
      { q: low + 18, beats: expect.any(Number), rest: false },
    ]);
    expect(service.of('room_set_exercise')).toEqual([{ code: 'K7Q2M', exerciseId: 'score:42' }]);
    expect(phrase(root)).toBeNull();
  });

  it('warns of too few notes and of notes beyond reach, dropping them when asked', async () => {
    const { root, engine, service } = await hostLesson();
    await click(buttonByText(root, c.phrase.open));
    await playPhrase(root, engine, [low + 10]);
    expect(phrase(root)?.textContent).toContain(c.phrase.tooFew);
    expect(buttonByText(phrase(root)!, c.phrase.put)).toBeUndefined();

    await click(buttonByText(phrase(root)!, c.phrase.again));
    await act(() => {
      for (const frame of framesOf([
        { s: 0.2, q: null },
        { s: 0.45, q: low + 10 },
        { s: 0.08, q: null },
        { s: 0.45, q: high + 6 },
        { s: 0.08, q: null },
        { s: 0.45, q: low + 14 },
        { s: 0.3, q: null },
      ]))
        engine.emit(AUDIO_EVENTS.pitch, frame);
    });
    await click(buttonByText(phrase(root)!, c.phrase.done));
    expect(phrase(root)?.textContent).toContain('١ من نغماتك خارج مدى آلة الصفّ.');
    expect(buttonByText(phrase(root)!, c.phrase.put)).toBeUndefined();
    await click(buttonByText(phrase(root)!, c.phrase.dropAndPut));
    await settle();
    const [sent] = service.of('score_save');
    expect(sent.title).toBe(c.phrase.untitled);
    expect((sent.notes as { q: number; rest: boolean }[]).filter((n) => !n.rest).map((n) => n.q)).toEqual([low + 10, low + 14]);
  });

  it('says so when the save gives no id, and sets nothing', async () => {
    const { root, engine, service } = await hostLesson('oud', () => ok({ score: {} }));
    await click(buttonByText(root, c.phrase.open));
    await playPhrase(root, engine, [low + 10, low + 14]);
    await click(buttonByText(phrase(root)!, c.phrase.put));
    await settle();
    expect(root.querySelector('[data-testid="lesson-phrase-message"]')?.textContent).toBe(c.phrase.noId);
    expect(service.of('room_set_exercise')).toEqual([]);
    await click(buttonByText(phrase(root)!, c.phrase.close));
    expect(phrase(root)).toBeNull();
  });

  it('is not offered on a qanun lesson', async () => {
    const { root } = await hostLesson('qanun');
    expect(buttonByText(root, c.phrase.open)).toBeUndefined();
    await click(buttonByText(root, c.bar.manage.long));
    expect(buttonByText(root.querySelector('[data-testid="lesson-manage"]')!, c.phrase.open)).toBeUndefined();
  });
});

describe('the own camera', () => {
  it('shows the picture with the own note, goes round the corners, resizes and remembers it all', async () => {
    const kept = new Map<string, string>([['ludra.selfcam.w', '900']]);
    const storage = { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v) };
    const engine = new FakeEngine();
    const { root } = await joinLesson({ storage, engine });
    const view = () => root.querySelector<HTMLElement>('[data-testid="self-view"]');
    expect(view()).toBeNull();
    await click(buttonByText(root, c.bar.camera.off.long));
    expect(view()?.style.width).toBe('220px');
    expect(view()?.dataset.corner).toBe('bottom-end');
    await act(() => engine.emit(AUDIO_EVENTS.pitch, { t: 0, f0: 440, conf: 0.9, rms: 0.1 }));
    expect(view()?.textContent).toContain(c.bar.you);
    expect(root.querySelector('[data-testid="self-view-note"]')?.textContent).toBe(root.querySelector('[data-testid="lesson-my-note"]')?.textContent);

    const press = (label: string) => click(view()!.querySelector(`button[aria-label="${label}"]`));
    await press(c.selfView.corner);
    expect(view()?.dataset.corner).toBe('bottom-start');
    await press(c.selfView.corner);
    await press(c.selfView.larger);
    expect(view()?.dataset.corner).toBe('top-start');
    expect(view()?.style.width).toBe('260px');
    await press(c.selfView.dock);
    expect(view()?.dataset.float).toBe('0');
    expect(Object.fromEntries(kept)).toEqual({ 'ludra.selfcam.float': '0', 'ludra.selfcam.corner': 'top-start', 'ludra.selfcam.w': '260' });

    await press(c.selfView.fold);
    expect(view()?.querySelector('video')).toBeNull();
    expect(view()?.textContent).toContain(c.bar.you);
  });
});
