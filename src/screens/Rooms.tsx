// The practice rooms: join one by its code or open one, the friends card, and
// what leaves this device. Inside a room, the room's own view takes over.
import { useMemo, useState } from 'preact/hooks';
import { useSignedIn } from '../app/account.ts';
import { useLearnerStore } from '../app/learner.ts';
import { exercisesFor, type Exercise } from '../curriculum/index.ts';
import { bridge } from '../engine/bridge.ts';
import type { AudioEngine } from '../engine/types.ts';
import { instrumentById } from '../music/index.ts';
import {
  PRACTICE_CODE_MAX,
  PRACTICE_KINDS,
  practiceCodeField,
  practiceCodeOf,
  practiceCodeReady,
  readReply,
  type Room,
  type RoomKind,
} from '../online/rooms.ts';
import type { AccountSession } from '../online/session.ts';
import { accountSession } from '../online/service.ts';
import { roomsDepsWith, type RoomsDeps } from './rooms/deps.ts';
import { FriendsCard } from './rooms/FriendsCard.tsx';
import { PracticeRoom } from './rooms/PracticeRoom.tsx';
import { SignInNotice } from './rooms/SignInNotice.tsx';
import { roomText } from './rooms/texts.ts';
import type { ScreenProps } from './types.ts';
import './screen.css';
import './Rooms.css';

export interface RoomsScreenProps extends ScreenProps {
  engine?: AudioEngine;
  deps?: Partial<RoomsDeps>;
  session?: AccountSession;
}

/** The play exercises of an instrument, the only ones a room can run together. */
export function roomExercisesFor(instrumentId: string): Exercise[] {
  return exercisesFor(instrumentId).filter((e) => e.type === 'play');
}

export function RoomsScreen({ navigate, engine = bridge, deps: given, session = accountSession }: RoomsScreenProps) {
  const deps = useMemo(() => roomsDepsWith(given), [given]);
  const canListen = useMemo(() => engine.capabilities().listen, [engine]);
  const signedIn = useSignedIn(session);
  const [room, setRoom] = useState<Room | null>(null);
  const [warning, setWarning] = useState<string | null>(null);

  const head = (
    <header class="screen__head">
      <h1 class="screen__title">{roomText('rooms.title')}</h1>
      <p class="screen__subtitle">{roomText('rooms.subtitle')}</p>
    </header>
  );
  if (!canListen) {
    return (
      <section class="screen rooms">
        {head}
        <p class="notice notice--warning">{roomText('rooms.noMicrophone')}</p>
      </section>
    );
  }

  const warn = (message: string) => setWarning(message);
  const entered = (value: unknown): void => {
    const reply = readReply(value);
    if (!reply) return warn(roomText('online.badReply'));
    setWarning(null);
    setRoom(reply.room);
  };

  return (
    <section class="screen rooms">
      {head}
      {warning && (
        <p class="notice notice--warning" role="alert" data-testid="rooms-warning">
          {warning}
        </p>
      )}
      {room ? (
        <PracticeRoom
          key={room.code}
          room={room}
          deps={deps}
          engine={engine}
          onFailure={warn}
          onLeft={(message) => {
            setRoom(null);
            setWarning(message ?? null);
          }}
        />
      ) : (
        <>
          {!signedIn && <SignInNotice from={{ name: 'rooms' }} navigate={navigate} />}
          <div class="rooms__cards">
            <JoinCard deps={deps} onJoined={entered} onFailure={warn} />
            <OpenCard deps={deps} onOpened={entered} onFailure={warn} />
            <FriendsCard call={deps.call} onFailure={warn} />
            <SentCard />
          </div>
        </>
      )}
    </section>
  );
}

interface FormProps {
  deps: RoomsDeps;
  onFailure: (message: string) => void;
}

function JoinCard({ deps, onJoined, onFailure }: FormProps & { onJoined: (value: unknown) => void }) {
  const { settings } = useLearnerStore();
  const [field, setField] = useState('');
  const [busy, setBusy] = useState(false);
  const join = async (event: Event) => {
    event.preventDefault();
    if (!practiceCodeReady(field) || busy) return;
    setBusy(true);
    const result = await deps.call('room_join', { code: practiceCodeOf(field), instrumentId: settings.instrumentId });
    setBusy(false);
    if (result.ok) onJoined(result.value);
    else onFailure(result.message);
  };
  return (
    <section class="card rooms__card" aria-labelledby="rooms-join-title">
      <h2 id="rooms-join-title" class="rooms__card-title">
        {roomText('rooms.join.title')}
      </h2>
      <p class="rooms__note">{roomText('rooms.join.note')}</p>
      <form class="rooms__row" onSubmit={join}>
        <input
          class="rooms__input rooms__input--code"
          type="text"
          dir="ltr"
          autocomplete="off"
          spellcheck={false}
          maxLength={PRACTICE_CODE_MAX}
          aria-label={roomText('rooms.join.field')}
          value={field}
          onInput={(e) => {
            const input = e.currentTarget as HTMLInputElement;
            const next = practiceCodeField(input.value);
            input.value = next;
            setField(next);
          }}
        />
        <button type="submit" class="btn btn--primary" disabled={!practiceCodeReady(field) || busy}>
          {roomText('rooms.join.submit')}
        </button>
      </form>
      <p class="rooms__note">
        {roomText('rooms.join.instrumentBefore') + instrumentById(settings.instrumentId).nameAr + roomText('rooms.join.instrumentAfter')}
      </p>
    </section>
  );
}

function OpenCard({ deps, onOpened, onFailure }: FormProps & { onOpened: (value: unknown) => void }) {
  const { settings } = useLearnerStore();
  const exercises = useMemo(() => roomExercisesFor(settings.instrumentId), [settings.instrumentId]);
  const [kind, setKind] = useState<RoomKind>('together');
  const [chosen, setChosen] = useState<string>('');
  const [busy, setBusy] = useState(false);
  // The first exercise is chosen until the learner picks another of the list.
  const exerciseId = exercises.some((e) => e.id === chosen) ? chosen : (exercises[0]?.id ?? '');
  const needsExercise = kind !== 'free';
  const open = async (event: Event) => {
    event.preventDefault();
    if (busy || (needsExercise && !exerciseId)) return;
    setBusy(true);
    const result = await deps.call('room_create', { kind, exerciseId, instrumentId: settings.instrumentId });
    setBusy(false);
    if (result.ok) onOpened(result.value);
    else onFailure(result.message);
  };
  return (
    <section class="card rooms__card" aria-labelledby="rooms-open-title">
      <h2 id="rooms-open-title" class="rooms__card-title">
        {roomText('rooms.open.title')}
      </h2>
      <form class="rooms__form" onSubmit={open}>
        <fieldset class="rooms__kinds">
          <legend>{roomText('rooms.open.kind')}</legend>
          {PRACTICE_KINDS.map((k) => (
            <label key={k} class={`rooms__kind${k === kind ? ' rooms__kind--chosen' : ''}`}>
              <input type="radio" name="room-kind" value={k} checked={k === kind} onChange={() => setKind(k)} />
              <span class="rooms__kind-label">{roomText(`rooms.open.kinds.${k}.label`)}</span>
              <span class="rooms__kind-note">{roomText(`rooms.open.kinds.${k}.note`)}</span>
            </label>
          ))}
        </fieldset>
        {needsExercise && (
          <label class="rooms__field">
            <span>{roomText('rooms.open.exercise')}</span>
            <select value={exerciseId} onChange={(e) => setChosen((e.currentTarget as HTMLSelectElement).value)}>
              {exercises.map((e) => (
                <option key={e.id} value={e.id}>
                  {e.titleAr}
                </option>
              ))}
            </select>
          </label>
        )}
        <button type="submit" class="btn btn--primary rooms__open" disabled={busy || (needsExercise && !exerciseId)}>
          {roomText('rooms.open.submit')}
        </button>
      </form>
    </section>
  );
}

function SentCard() {
  return (
    <section class="card rooms__card rooms__sent" aria-labelledby="rooms-sent-title">
      <h2 id="rooms-sent-title" class="rooms__card-title">
        {roomText('rooms.sent.title')}
      </h2>
      <ul class="rooms__sent-list">
        <li>{roomText('rooms.sent.note')}</li>
        <li>{roomText('rooms.sent.score')}</li>
      </ul>
      <p class="rooms__note">{roomText('rooms.sent.why')}</p>
    </section>
  );
}
