// The live lesson's screen: the lobby (join by the five-character code, or
// open a lesson as a teacher) and, once inside, the lesson itself.
import { useMemo, useState } from 'preact/hooks';
import { useIsTeacher, useSignedIn } from '../app/account.ts';
import { useLearnerStore } from '../app/learner.ts';
import { bridge } from '../engine/bridge.ts';
import type { AudioEngine } from '../engine/types.ts';
import { formatNumber } from '../music/index.ts';
import {
  DEFAULT_SEATS,
  LESSON_CODE_LENGTH,
  SEATS_RANGE,
  cleanLessonCode,
  lessonCodeReady,
  readReply,
  type Room,
} from '../online/rooms.ts';
import type { AccountSession } from '../online/session.ts';
import { accountSession } from '../online/service.ts';
import { LessonRoom } from './classroom/LessonRoom.tsx';
import { pageMeshFactory, type MeshFactory } from './classroom/lessonMesh.ts';
import { pageMedia, type LessonMedia } from './classroom/media.ts';
import { roomsDepsWith, type RoomsDeps } from './rooms/deps.ts';
import { SignInNotice } from './rooms/SignInNotice.tsx';
import { roomText } from './rooms/texts.ts';
import type { ScreenProps } from './types.ts';
import './screen.css';
import './Rooms.css';
import './Classroom.css';

/**
 * Where the lesson's voices work when this device cannot carry them: the web
 * app's address, set at build time (VITE_LUDRA_WEB_APP).
 */
export const WEB_APP_ADDRESS: string = (import.meta.env?.VITE_LUDRA_WEB_APP as string | undefined) || 'https://ludra.example';

export interface ClassroomScreenProps extends ScreenProps {
  engine?: AudioEngine;
  deps?: Partial<RoomsDeps>;
  session?: AccountSession;
  meshFactory?: MeshFactory;
  media?: LessonMedia;
  confirm?: (question: string) => boolean;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
}

interface Inside {
  room: Room;
  me: number;
}

function pageStorage(): Pick<Storage, 'getItem' | 'setItem'> | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function ClassroomScreen({
  navigate,
  engine = bridge,
  deps: given,
  session = accountSession,
  meshFactory = pageMeshFactory,
  media = pageMedia,
  confirm = (q) => globalThis.confirm?.(q) ?? true,
  storage = pageStorage(),
}: ClassroomScreenProps) {
  const deps = useMemo(() => roomsDepsWith(given), [given]);
  const [inside, setInside] = useState<Inside | null>(null);
  const [warning, setWarning] = useState<string | null>(null);

  const entered = (value: unknown) => {
    const reply = readReply(value);
    if (!reply) return setWarning(roomText('online.badReply'));
    // Member ids are positive; without one the mesh has nothing to key its legs by.
    if (reply.me === null || !(reply.me > 0)) return setWarning(roomText('classroom.cannotStart'));
    setWarning(null);
    setInside({ room: reply.room, me: reply.me });
  };

  if (inside) {
    return (
      <LessonRoom
        key={`${inside.room.code}-${inside.me}`}
        room={inside.room}
        me={inside.me}
        deps={deps}
        engine={engine}
        meshFactory={meshFactory}
        media={media}
        confirm={confirm}
        storage={storage}
        onLeft={(message) => {
          setInside(null);
          setWarning(message ?? null);
        }}
      />
    );
  }
  return (
    <Lobby
      navigate={navigate}
      deps={deps}
      session={session}
      webRtc={meshFactory.available()}
      warning={warning}
      onWarning={setWarning}
      onEntered={entered}
    />
  );
}

interface LobbyProps extends ScreenProps {
  deps: RoomsDeps;
  session: AccountSession;
  webRtc: boolean;
  warning: string | null;
  onWarning: (message: string) => void;
  onEntered: (value: unknown) => void;
}

function Lobby({ navigate, deps, session, webRtc, warning, onWarning, onEntered }: LobbyProps) {
  const { settings } = useLearnerStore();
  const signedIn = useSignedIn(session);
  const teacher = useIsTeacher(session);
  const [code, setCode] = useState('');
  const [dropped, setDropped] = useState(false);
  const [open, setOpen] = useState(false);
  const [seats, setSeats] = useState(DEFAULT_SEATS);
  const [busy, setBusy] = useState(false);

  const send = async (command: string, payload: Record<string, unknown>) => {
    if (busy) return;
    setBusy(true);
    const result = await deps.call(command, payload);
    setBusy(false);
    if (result.ok) onEntered(result.value);
    else onWarning(result.message);
  };
  const join = (event: Event) => {
    event.preventDefault();
    if (lessonCodeReady(code)) void send('room_join', { code, instrumentId: settings.instrumentId });
  };
  const create = (event: Event) => {
    event.preventDefault();
    void send('room_create', {
      kind: 'lesson',
      exerciseId: '',
      instrumentId: settings.instrumentId,
      public: open,
      seats: open ? seats : DEFAULT_SEATS,
    });
  };

  const seatChoices: number[] = [];
  for (let n = SEATS_RANGE.min; n <= SEATS_RANGE.max; n++) seatChoices.push(n);

  return (
    <section class="screen rooms classroom">
      <header class="screen__head">
        <h1 class="screen__title">{roomText('classroom.title')}</h1>
        <p class="screen__subtitle">{roomText('classroom.subtitle')}</p>
      </header>
      {warning && (
        <p class="notice notice--warning" role="alert" data-testid="classroom-warning">
          {warning}
        </p>
      )}
      {!webRtc && (
        <p class="notice notice--warning" data-testid="classroom-no-webrtc">
          {roomText('classroom.noWebRtcBefore')} <strong dir="ltr">{WEB_APP_ADDRESS}</strong> {roomText('classroom.noWebRtcAfter')}
        </p>
      )}
      {!signedIn && <SignInNotice from={{ name: 'classroom' }} navigate={navigate} />}
      <div class="rooms__cards">
        <section class="card rooms__card" aria-labelledby="classroom-join-title">
          <h2 id="classroom-join-title" class="rooms__card-title">
            {roomText('classroom.join.title')}
          </h2>
          <form class="rooms__row" onSubmit={join}>
            <input
              class="rooms__input rooms__input--code"
              type="text"
              dir="ltr"
              autocomplete="off"
              spellcheck={false}
              inputMode="text"
              aria-label={roomText('classroom.join.field')}
              aria-describedby={dropped ? 'classroom-code-hint' : undefined}
              value={code}
              onInput={(e) => {
                const input = e.currentTarget as HTMLInputElement;
                const cleaned = cleanLessonCode(input.value);
                input.value = cleaned.code;
                setCode(cleaned.code);
                setDropped(cleaned.dropped);
              }}
              maxLength={LESSON_CODE_LENGTH * 4}
            />
            <button type="submit" class="btn btn--primary" disabled={!lessonCodeReady(code) || busy}>
              {roomText('classroom.join.submit')}
            </button>
          </form>
          {dropped && (
            <p id="classroom-code-hint" class="notice notice--warning" role="status">
              {roomText('classroom.join.hint')}
            </p>
          )}
        </section>
        {teacher && (
          <section class="card rooms__card" aria-labelledby="classroom-open-title">
            <h2 id="classroom-open-title" class="rooms__card-title">
              {roomText('classroom.open.title')}
            </h2>
            <form class="rooms__form" onSubmit={create}>
              <label class="classroom__switch">
                <input type="checkbox" role="switch" checked={open} onChange={(e) => setOpen((e.currentTarget as HTMLInputElement).checked)} />
                <span>{roomText('classroom.open.public')}</span>
              </label>
              {open && (
                <label class="rooms__field">
                  <span>{roomText('classroom.open.seats')}</span>
                  <select value={String(seats)} onChange={(e) => setSeats(Number((e.currentTarget as HTMLSelectElement).value))}>
                    {seatChoices.map((n) => (
                      <option key={n} value={String(n)}>
                        {formatNumber(n)}
                      </option>
                    ))}
                  </select>
                </label>
              )}
              <button type="submit" class="btn btn--primary rooms__open" disabled={busy}>
                {roomText('classroom.open.submit')}
              </button>
            </form>
          </section>
        )}
      </div>
    </section>
  );
}
