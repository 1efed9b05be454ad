// Inside a practice room: the members with what each hears and scored, the
// shared count-down that opens the room's exercise, and listening on demand.
// The room is polled twice a second with the note this member hears now.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useLearnerStore } from '../../app/learner.ts';
import { exerciseById, type PlayExercise } from '../../curriculum/index.ts';
import { AUDIO_EVENTS, type AudioEngine } from '../../engine/types.ts';
import { instrumentById, shortNoteLabel, simplestSpelling, toArabicIndicDigits } from '../../music/index.ts';
import {
  CountDown,
  NOTHING_HEARD,
  RoomPoller,
  START_IN_SECONDS,
  heardOf,
  rankMembers,
  readRoom,
  type HeardNote,
  type Room,
  type RoomMember,
} from '../../online/rooms.ts';
import { PlayRunner } from '../Exercise.tsx';
import { useListening } from '../tuner/listening.ts';
import type { RoomsDeps } from './deps.ts';
import { roomText } from './texts.ts';

/** A room's exercise when it is a play exercise this version knows. */
export function playableExercise(exerciseId: string): PlayExercise | null {
  if (!exerciseId) return null;
  const exercise = exerciseById(exerciseId);
  return exercise?.type === 'play' ? exercise : null;
}

/** The label of a heard grid note, or the dash when nothing is heard. */
export function heardLabel(qIndex: number | null): string {
  return qIndex === null ? roomText('rooms.room.nothing') : shortNoteLabel(simplestSpelling(qIndex));
}

export interface PracticeRoomProps {
  room: Room;
  deps: RoomsDeps;
  engine: AudioEngine;
  onFailure: (message: string) => void;
  onLeft: (message?: string) => void;
}

export function PracticeRoom({ room: first, deps, engine, onFailure, onLeft }: PracticeRoomProps) {
  const { settings } = useLearnerStore();
  const [room, setRoom] = useState<Room>(first);
  const [seconds, setSeconds] = useState(0);
  // Raised each time a count-down ends with an exercise: the runner opens afresh.
  const [run, setRun] = useState(0);
  const listen = useListening(engine, settings.inputDevice);
  const heard = useRef<HeardNote>(NOTHING_HEARD);
  const refA4 = useRef(settings.refA4);
  refA4.current = settings.refA4;
  const latest = useRef({ room, listen, onFailure });
  latest.current = { room, listen, onFailure };

  // Whoever listens (this screen or the runner), the room hears the note.
  useEffect(() => {
    const offPitch = engine.subscribe(AUDIO_EVENTS.pitch, (frame) => {
      heard.current = heardOf(frame.f0, refA4.current);
    });
    const offStatus = engine.subscribe(AUDIO_EVENTS.status, (status) => {
      if (!status.listening) heard.current = NOTHING_HEARD;
    });
    return () => {
      offPitch();
      offStatus();
    };
  }, [engine]);

  const { countDown, poller } = useMemo(() => {
    const countDown = new CountDown({
      lesson: false,
      timers: deps.timers,
      now: deps.now,
      onSeconds: setSeconds,
      onStarted: () => {
        const { room: now, listen: listening } = latest.current;
        if (playableExercise(now.exerciseId)) {
          // The runner opens the microphone itself when the learner starts.
          if (listening.listening) listening.stop();
          setRun((r) => r + 1);
        } else if (!listening.listening) {
          void listening.start();
        }
      },
    });
    const poller = new RoomPoller({
      code: first.code,
      lesson: false,
      call: deps.call,
      timers: deps.timers,
      heard: () => heard.current,
      onReply: (reply) => take(reply.room),
      onFailure: (message) => latest.current.onFailure(message),
    });
    const take = (next: Room) => {
      setRoom(next);
      countDown.update(next);
    };
    return { countDown, poller, take };
  }, []);

  useEffect(() => {
    countDown.update(first);
    poller.start();
    return () => {
      poller.stop();
      countDown.stop();
    };
  }, []);

  useEffect(() => {
    if (!listen.listening) heard.current = NOTHING_HEARD;
  }, [listen.listening]);

  const start = async () => {
    const result = await deps.call('room_start', { code: room.code, inSeconds: START_IN_SECONDS });
    if (!poller.running) return;
    if (!result.ok) return onFailure(result.message);
    const next = readRoom((result.value as { room?: unknown } | null)?.room);
    if (next) {
      setRoom(next);
      countDown.update(next);
    }
  };

  const leave = async () => {
    poller.stop();
    countDown.stop();
    if (listen.listening) listen.stop();
    const result = await deps.call('room_leave', { code: room.code });
    onLeft(result.ok ? undefined : result.message);
  };

  const exercise = playableExercise(room.exerciseId);
  const ranked = rankMembers(room);
  return (
    <>
      <section class="card rooms__card practice-room" aria-labelledby="practice-room-title">
        <h2 id="practice-room-title" class="rooms__card-title">
          {roomText('rooms.room.title')}
          <span dir="ltr" class="practice-room__code">
            {room.code}
          </span>
        </h2>
        <p class="rooms__note">{roomText('rooms.room.host') + room.host}</p>
        {room.exerciseId && !exercise && (
          <p class="notice notice--warning" data-testid="room-unknown-exercise">
            {roomText('rooms.room.unknownExercise')}
          </p>
        )}
        {seconds > 0 && (
          <p class="practice-room__countdown" role="status" data-testid="room-countdown">
            {roomText('rooms.room.countdown') + toArabicIndicDigits(seconds)}
          </p>
        )}
        <ol class="practice-room__members" data-testid="room-members">
          {ranked.map(({ member, rank }, i) => (
            <MemberRow key={member.id ?? `${member.username}-${i}`} member={member} rank={rank} />
          ))}
        </ol>
        <div class="rooms__actions">
          {room.youAreHost && room.kind !== 'free' && (
            <button type="button" class="btn btn--primary" onClick={() => void start()}>
              {roomText('rooms.room.start')}
            </button>
          )}
          <button type="button" class="btn" aria-pressed={listen.listening} onClick={listen.toggle}>
            {roomText(listen.listening ? 'rooms.room.stopListening' : 'rooms.room.listen')}
          </button>
          <button type="button" class="btn btn--ghost" onClick={() => void leave()}>
            {roomText('rooms.room.leave')}
          </button>
        </div>
        {listen.error && (
          <p class="notice notice--warning" role="alert">
            {listen.error}
          </p>
        )}
        <p class="rooms__note">{roomText('rooms.room.note')}</p>
      </section>
      {run > 0 && exercise && (
        <section class="practice-room__runner" aria-label={exercise.titleAr}>
          <h2 class="rooms__card-title">{exercise.titleAr}</h2>
          <PlayRunner key={`${exercise.id}-${run}`} exercise={exercise} onScore={(score) => void poller.sendScore(score)} />
        </section>
      )}
    </>
  );
}

function MemberRow({ member, rank }: { member: RoomMember; rank: number | null }) {
  return (
    <li class={`practice-room__member${member.present ? '' : ' practice-room__member--away'}`} data-testid="room-member">
      {rank !== null && <span class="practice-room__rank">{toArabicIndicDigits(rank)}</span>}
      <span class="practice-room__name">
        {member.nameAr + roomText('rooms.room.separator') + instrumentById(member.instrumentId || 'oud').nameAr}
      </span>
      <span class="practice-room__heard">{heardLabel(member.qIndex)}</span>
      {member.score !== null && (
        <span class="practice-room__score" data-testid="room-score">
          {toArabicIndicDigits(Math.round(member.score)) + roomText('rooms.room.percent')}
        </span>
      )}
    </li>
  );
}
