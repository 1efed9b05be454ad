// The live lesson: a tile for every other member with their picture or
// initial and the note they play, the voices that arrive through the mesh,
// the count-in, the host's controls, and the bar with this member's own
// microphone, camera and the way out.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useLearnerStore } from '../../app/learner.ts';
import { AUDIO_EVENTS, type AudioEngine } from '../../engine/types.ts';
import { formatNumber, instrumentById, type Digits } from '../../music/index.ts';
import {
  LESSON_VOICES,
  START_IN_SECONDS,
  heardOf,
  readRoom,
  type HeardNote,
  type Room,
  type RoomMember,
} from '../../online/rooms.ts';
import type { RoomsDeps } from '../rooms/deps.ts';
import { roomText } from '../rooms/texts.ts';
import type { LessonMedia } from './media.ts';
import { useNarrow } from './media.ts';
import type { LessonMesh, MeshFactory, MeshLeg, MeshVoice } from './lessonMesh.ts';
import {
  barLabel,
  cameraLabel,
  healthOf,
  heardNoteText,
  lessonExerciseOf,
  lessonExerciseWarning,
  micLabel,
  noteTone,
  stripVoices,
  type MicState,
} from './logic.ts';
import { LessonSession } from './session.ts';
import { ConnectionSheet, ManageSheet, TILE_SIZE_KEY, ViewSheet, storedTileSize } from './Sheets.tsx';
import { MusicStand, useStandFold } from './MusicStand.tsx';
import { PhraseMaker } from './PhraseMaker.tsx';
import { phraseMakerFor } from './phrase.ts';
import { SelfView } from './SelfView.tsx';

/** How often the connection report is read while the lesson is open. */
const DIAGNOSE_MS = 2000;

export interface LessonRoomProps {
  room: Room;
  me: number;
  deps: RoomsDeps;
  engine: AudioEngine;
  meshFactory: MeshFactory;
  media: LessonMedia;
  confirm: (question: string) => boolean;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  /** Back to the lobby, with the message of a failure when there is one. */
  onLeft: (message?: string) => void;
}

type Sheet = 'connection' | 'manage' | 'view' | null;

export function LessonRoom({ room: first, me, deps, engine, meshFactory, media, confirm, storage, onLeft }: LessonRoomProps) {
  const { settings } = useLearnerStore();
  const digits = settings.digits;
  const narrow = useNarrow();
  const webRtc = useMemo(() => meshFactory.available(), [meshFactory]);
  const [room, setRoom] = useState<Room>(first);
  const [seconds, setSeconds] = useState(0);
  const [voices, setVoices] = useState<MeshVoice[]>([]);
  const [legs, setLegs] = useState<readonly MeshLeg[]>([]);
  const [heard, setHeard] = useState<HeardNote>({ qIndex: null, cents: null });
  const [mic, setMic] = useState<MediaStream | null>(null);
  const [micRefused, setMicRefused] = useState(false);
  const [selfMuted, setSelfMuted] = useState(false);
  const [camera, setCamera] = useState<MediaStreamTrack | null>(null);
  const [cameraRefused, setCameraRefused] = useState(false);
  const [autoplayBlocked, setAutoplayBlocked] = useState(false);
  const [warning, setWarning] = useState<string | null>(null);
  const [sheet, setSheet] = useState<Sheet>(null);
  const [enlarge, setEnlarge] = useState(true);
  const [tileSize, setTileSize] = useState(() => storedTileSize(storage?.getItem(TILE_SIZE_KEY) ?? null));
  const [phraseOpen, setPhraseOpen] = useState(false);
  const audioBox = useRef<HTMLDivElement>(null);
  const held = useRef<{ mic: MediaStream | null; camera: MediaStreamTrack | null }>({ mic: null, camera: null });

  const { session, mesh } = useMemo(() => {
    const mesh: LessonMesh = meshFactory.create({
      me,
      send: async (to, kind, payload, toEpoch) => (await deps.call('room_signal', { code: first.code, to, kind, payload, toEpoch })).ok,
      voices: (list) => setVoices([...list]),
    });
    const session = new LessonSession({
      code: first.code,
      me,
      deps,
      mesh,
      onRoom: setRoom,
      onSeconds: setSeconds,
      onDropped: (message) => {
        release();
        onLeft(message);
      },
    });
    return { session, mesh };
  }, []);

  /** Everything this screen holds of the page's devices goes back. */
  const release = () => {
    held.current.mic?.getTracks().forEach((t) => t.stop());
    held.current.camera?.stop();
    held.current = { mic: null, camera: null };
    void engine.stopListening();
  };

  // Entry: the microphone for the mesh, listening for the member's own note, then the poll.
  useEffect(() => {
    session.start(first);
    void (async () => {
      if (webRtc) {
        const stream = await media.microphone();
        if (!session.open) {
          stream?.getTracks().forEach((t) => t.stop());
          return;
        }
        if (stream) {
          held.current.mic = stream;
          setMic(stream);
          mesh.start(stream);
        } else setMicRefused(true);
      }
      if (session.open) await engine.startListening(settings.inputDevice);
    })();
    // Closing the screen leaves the lesson too.
    return () => {
      if (!session.open) return;
      session.close();
      release();
      void deps.call('room_leave', { code: first.code });
    };
  }, []);

  // The member's own note, from every pitch frame the engine sends.
  useEffect(() => {
    const refA4 = settings.refA4;
    return engine.subscribe(AUDIO_EVENTS.pitch, (frame) => {
      const note = heardOf(frame.f0, refA4);
      session.setHeard(note);
      setHeard((h) => (h.qIndex === note.qIndex && h.cents === note.cents ? h : note));
    });
  }, [engine, settings.refA4]);

  // The connection report feeds the health dot and the sheet.
  useEffect(() => {
    const read = () => void mesh.diagnose().then((report) => session.open && setLegs(report));
    read();
    const handle = deps.timers.setInterval(read, DIAGNOSE_MS);
    return () => deps.timers.clearInterval(handle);
  }, [voices]);

  // Self-mute switches the microphone track itself; the mesh's own rules are apart from it.
  useEffect(() => {
    mic?.getAudioTracks().forEach((t) => (t.enabled = !selfMuted));
  }, [mic, selfMuted]);

  const mine = room.members.find((m) => m.id === me);
  const mutedByHost = mine?.muted === true;
  const turnElsewhere = room.solo !== null && room.solo !== me && !room.youAreHost;
  const micState: MicState = { mutedByHost, turnElsewhere, selfMuted };
  const others = room.members.filter((m) => m.id !== me);
  const voiceOf = (id: number | undefined) => voices.find((v) => v.memberId === id) ?? null;
  const nameOf = (id: number) => room.members.find((m) => m.id === id)?.nameAr ?? `#${id}`;
  const exercise = lessonExerciseOf(room);
  const exerciseWarning = lessonExerciseWarning(exercise, room.instrumentId);
  const classInstrumentId = room.instrumentId || 'oud';
  const ownInstrument = instrumentById(mine?.instrumentId || settings.instrumentId || classInstrumentId);
  const myTurn = room.solo !== null && room.solo === me;
  const [standFolded, foldStand] = useStandFold({ exerciseKey: `${room.exerciseId}|${room.piece?.id ?? ''}`, myTurn });
  const phraseMaker = room.youAreHost && phraseMakerFor(classInstrumentId);

  const hostCall = async (command: string, payload: Record<string, unknown>) => {
    const result = await deps.call(command, { code: room.code, ...payload });
    if (!session.open) return null;
    if (!result.ok) setWarning(result.message);
    else setWarning(null);
    return result.ok ? result.value : null;
  };
  /** Sets the lesson's exercise; the reply's room, when it carries one, is shown at once. */
  const setExercise = async (exerciseId: string): Promise<boolean> => {
    const result = await deps.call('room_set_exercise', { code: room.code, exerciseId });
    if (!session.open) return false;
    setWarning(result.ok ? null : result.message);
    if (!result.ok) return false;
    const next = readRoom((result.value as { room?: unknown } | null)?.room);
    if (next) session.takeRoom(next);
    return true;
  };
  const countIn = async () => {
    const value = (await hostCall('room_start', { inSeconds: START_IN_SECONDS })) as { room?: unknown } | null;
    const next = readRoom(value?.room);
    if (next) session.takeRoom(next);
  };
  const remove = (member: RoomMember) => {
    const question = roomText('classroom.tile.confirmRemoveBefore') + member.nameAr + roomText('classroom.tile.confirmRemoveAfter');
    if (confirm(question)) void hostCall('room_remove', { username: member.username });
  };

  const toggleCamera = async () => {
    if (camera) {
      camera.stop();
      held.current.camera = null;
      setCamera(null);
      mesh.setCamera(null);
      return;
    }
    const track = await media.camera();
    if (!session.open) return track?.stop();
    if (!track) return setCameraRefused(true);
    setCameraRefused(false);
    held.current.camera = track;
    setCamera(track);
    mesh.setCamera(track);
  };

  const leave = async () => {
    if (room.youAreHost && !confirm(roomText('classroom.confirmEnd'))) return;
    session.close();
    release();
    const result = await deps.call('room_leave', { code: room.code });
    onLeft(result.ok ? undefined : result.message);
  };

  const playAll = () => {
    setAutoplayBlocked(false);
    audioBox.current?.querySelectorAll('audio').forEach((el) => {
      el.play().catch(() => setAutoplayBlocked(true));
    });
  };

  const storeTileSize = (px: number) => {
    setTileSize(px);
    try {
      storage?.setItem(TILE_SIZE_KEY, String(px));
    } catch {
      // A refused storage keeps the size for this lesson only.
    }
  };

  const health = healthOf(legs.map((l) => l.state));
  const position = room.members.findIndex((m) => m.id === me);
  const beyondSix = position >= LESSON_VOICES;
  return (
    <section class="lesson" aria-label={roomText('classroom.title')} style={{ '--tile-min': `${tileSize}px` }}>
      <header class="lesson__strip">
        <strong class="lesson__strip-title">{roomText('classroom.title')}</strong>
        <button
          type="button"
          class="btn btn--ghost lesson__code"
          dir="ltr"
          title={roomText('classroom.strip.copy')}
          onClick={() => void globalThis.navigator?.clipboard?.writeText(room.code).catch(() => {})}
        >
          {room.code}
        </button>
        <span class="lesson__voices" data-testid="lesson-voices">
          {stripVoices(room, digits)}
        </span>
        <button
          type="button"
          class="btn btn--ghost lesson__health"
          aria-label={roomText('classroom.strip.health')}
          title={roomText('classroom.strip.health')}
          onClick={() => setSheet(sheet === 'connection' ? null : 'connection')}
        >
          <span class={`lesson__dot lesson__dot--${health}`} data-health={health} />
        </button>
      </header>

      {warning && (
        <p class="notice notice--warning" role="alert">
          {warning}
        </p>
      )}
      {micRefused && <p class="notice notice--warning">{roomText('classroom.micRefused')}</p>}
      {cameraRefused && <p class="notice notice--warning">{roomText('classroom.cameraRefused')}</p>}
      {beyondSix && <p class="notice">{roomText('classroom.beyondSix')}</p>}
      {room.youAreHost && room.members.length > LESSON_VOICES && (
        <p class="notice">{roomText('classroom.fullBefore') + formatNumber(room.members.length, digits) + roomText('classroom.fullAfter')}</p>
      )}
      {mutedByHost && <p class="notice notice--warning">{roomText('classroom.mutedByHost')}</p>}
      {room.solo !== null && room.solo === me && <p class="notice lesson__your-turn">{roomText('classroom.yourTurn')}</p>}
      {autoplayBlocked && (
        <div class="notice notice--warning lesson__autoplay">
          <p>{roomText('classroom.autoplay')}</p>
          <button type="button" class="btn btn--primary" onClick={playAll}>
            {roomText('classroom.playAudio')}
          </button>
        </div>
      )}

      {seconds > 0 && (
        <p class="lesson__count" role="status" data-testid="lesson-count">
          {formatNumber(seconds, digits)}
        </p>
      )}

      {phraseOpen && phraseMaker && (
        <PhraseMaker
          engine={engine}
          instrument={instrumentById(classInstrumentId)}
          refA4={settings.refA4}
          digits={digits}
          call={deps.call}
          setExercise={setExercise}
          onClose={() => setPhraseOpen(false)}
        />
      )}
      {exercise.kind === 'ready' && (
        <MusicStand
          exercise={exercise.exercise}
          instrument={ownInstrument}
          myTurn={myTurn}
          engine={engine}
          refA4={settings.refA4}
          voiceRange={settings.voiceRange}
          mirror={settings.mirror}
          folded={standFolded}
          onFold={foldStand}
        />
      )}
      {exerciseWarning && <p class="notice notice--warning">{exerciseWarning}</p>}

      {camera && <SelfView track={camera} noteText={heardNoteText(heard.qIndex, heard.cents, digits)} tone={noteTone(heard.cents)} storage={storage} />}

      <ul class="lesson__tiles" data-testid="lesson-tiles">
        {others.map((member, i) => (
          <Tile
            key={member.id ?? `${member.username}-${i}`}
            member={member}
            voice={voiceOf(member.id)}
            turn={room.solo !== null && member.id === room.solo}
            big={enlarge && room.solo !== null && member.id === room.solo}
            host={room.youAreHost}
            digits={digits}
            onTurn={() => void hostCall('room_solo', { username: member.id === room.solo ? '' : member.username })}
            onMute={() => void hostCall('room_mute', { username: member.username, muted: !member.muted })}
            onRemove={() => remove(member)}
          />
        ))}
      </ul>

      <div ref={audioBox} class="lesson__audio" hidden>
        {voices
          .filter((v) => v.stream)
          .map((v) => (
            <VoiceAudio key={v.memberId} voice={v} onRefused={() => setAutoplayBlocked(true)} />
          ))}
      </div>

      {sheet === 'connection' && <ConnectionSheet legs={legs} nameOf={nameOf} digits={digits} onClose={() => setSheet(null)} />}
      {sheet === 'manage' && room.youAreHost && (
        <ManageSheet
          room={room}
          me={me}
          onClose={() => setSheet(null)}
          actions={{
            setExercise: (exerciseId) => void setExercise(exerciseId),
            giveTurn: (username) => void hostCall('room_solo', { username }),
            countIn: () => void countIn(),
            makePhrase: phraseMaker
              ? () => {
                  setPhraseOpen(true);
                  setSheet(null);
                }
              : undefined,
          }}
        />
      )}
      {sheet === 'view' && (
        <ViewSheet
          enlarge={enlarge}
          tileSize={tileSize}
          digits={digits}
          onEnlarge={setEnlarge}
          onTileSize={storeTileSize}
          onClose={() => setSheet(null)}
        />
      )}

      <footer class="lesson__bar">
        <button
          type="button"
          class="lesson__me"
          title={roomText('classroom.bar.toggleCamera')}
          disabled={!webRtc}
          onClick={() => void toggleCamera()}
        >
          <span class="lesson__me-name">{roomText('classroom.bar.you')}</span>
          <span class={`lesson__note lesson__note--${noteTone(heard.cents) ?? 'none'}`} data-testid="lesson-my-note">
            {heardNoteText(heard.qIndex, heard.cents, digits)}
          </span>
        </button>
        <button
          type="button"
          class="btn lesson__mic"
          data-testid="lesson-mic"
          aria-pressed={selfMuted}
          disabled={!mic || mutedByHost || turnElsewhere}
          onClick={() => setSelfMuted((m) => !m)}
        >
          {micLabel(micState, narrow)}
        </button>
        <button type="button" class="btn lesson__camera" disabled={!webRtc} aria-pressed={camera !== null} onClick={() => void toggleCamera()}>
          {cameraLabel(camera !== null, narrow)}
        </button>
        <span class="lesson__bar-end">
          {room.youAreHost && (
            <>
              <button type="button" class="btn" onClick={() => setSheet(sheet === 'manage' ? null : 'manage')}>
                {barLabel('manage', narrow)}
              </button>
              {!narrow && (
                <button type="button" class="btn" onClick={() => void countIn()}>
                  {roomText('classroom.manage.countIn')}
                </button>
              )}
              {!narrow && phraseMaker && (
                <button type="button" class="btn" aria-pressed={phraseOpen} onClick={() => setPhraseOpen((o) => !o)}>
                  {roomText('classroom.phrase.open')}
                </button>
              )}
            </>
          )}
          <button type="button" class="btn btn--ghost" aria-label={roomText('classroom.view.title')} onClick={() => setSheet(sheet === 'view' ? null : 'view')}>
            {roomText('classroom.bar.view')}
          </button>
          <button type="button" class="btn lesson__leave" onClick={() => void leave()}>
            {room.youAreHost ? barLabel('end', narrow) : roomText('classroom.bar.leave')}
          </button>
        </span>
      </footer>
    </section>
  );
}

interface TileProps {
  member: RoomMember;
  voice: MeshVoice | null;
  turn: boolean;
  big: boolean;
  host: boolean;
  digits: Digits;
  onTurn: () => void;
  onMute: () => void;
  onRemove: () => void;
}

function Tile({ member, voice, turn, big, host, digits, onTurn, onMute, onRemove }: TileProps) {
  const video = useRef<HTMLVideoElement>(null);
  const hasTrack = (voice?.stream?.getVideoTracks().length ?? 0) > 0;
  const showVideo = useFramesArriving(video, voice?.stream ?? null);
  useEffect(() => {
    if (video.current && voice?.stream && video.current.srcObject !== voice.stream) video.current.srcObject = voice.stream;
  }, [voice?.stream, hasTrack]);
  const tone = noteTone(member.cents);
  return (
    <li
      class={`lesson-tile${member.present ? '' : ' lesson-tile--away'}${big ? ' lesson-tile--big' : ''}${turn ? ' lesson-tile--turn' : ''}`}
      data-testid="lesson-tile"
    >
      <div class="lesson-tile__face">
        {/* Mounted whenever a video track is there, so its frames can be counted; seen only while they come. */}
        {hasTrack && (
          <video ref={video} class={`lesson-tile__video${showVideo ? '' : ' lesson-tile__video--idle'}`} autoplay playsInline muted />
        )}
        {!showVideo && (
          <span class="lesson-tile__initial" aria-hidden="true">
            {Array.from(member.nameAr.trim())[0] ?? '?'}
          </span>
        )}
        <span class="lesson-tile__marks">
          {turn && <span class="badge badge--active">{roomText('classroom.tile.turn')}</span>}
          {voice?.state === 'failed' && <span class="badge lesson-tile__failed">{roomText('classroom.tile.failed')}</span>}
          {member.muted && <span class="badge">{roomText('classroom.tile.muted')}</span>}
        </span>
      </div>
      <div class="lesson-tile__bar">
        <span class="lesson-tile__name">{member.nameAr}</span>
        <span class={`lesson__note lesson__note--${tone ?? 'none'}`} data-testid="lesson-tile-note">
          {heardNoteText(member.qIndex, member.cents, digits)}
        </span>
      </div>
      {host && (
        <div class="lesson-tile__host">
          <button type="button" class="btn" onClick={onTurn}>
            {roomText(turn ? 'classroom.tile.endTurn' : 'classroom.tile.giveTurn')}
          </button>
          <button type="button" class="btn" onClick={onMute}>
            {roomText(member.muted ? 'classroom.tile.unmute' : 'classroom.tile.mute')}
          </button>
          <button type="button" class="btn btn--ghost" onClick={onRemove}>
            {roomText('classroom.tile.remove')}
          </button>
        </div>
      )}
    </li>
  );
}

// How often a tile looks whether pictures are still coming.
const FRAME_CHECK_MS = 700;

/**
 * True while pictures arrive on the tile's video element. Every leg
 * negotiates a video transceiver, so a received video track is there even
 * when the other side has no camera on; the browser may even call it live and
 * unmuted then, and keeps the last picture after the camera is turned off.
 * Only decoded frames that keep coming say that someone is on camera.
 */
function useFramesArriving(video: { current: HTMLVideoElement | null }, stream: MediaStream | null): boolean {
  const [arriving, setArriving] = useState(false);
  const hasTrack = (stream?.getVideoTracks().length ?? 0) > 0;
  useEffect(() => {
    setArriving(false);
    if (!hasTrack) return;
    let seen: number | null = null;
    const check = () => {
      const frames = video.current?.getVideoPlaybackQuality?.().totalVideoFrames;
      if (frames === undefined) return;
      setArriving(seen !== null && frames > seen);
      seen = frames;
    };
    const timer = setInterval(check, FRAME_CHECK_MS);
    check();
    return () => clearInterval(timer);
  }, [stream, hasTrack]);
  return arriving;
}

/** One incoming voice, played unseen; muted while the host silences its member. */
function VoiceAudio({ voice, onRefused }: { voice: MeshVoice; onRefused: () => void }) {
  const audio = useRef<HTMLAudioElement>(null);
  useEffect(() => {
    const el = audio.current;
    if (!el || !voice.stream) return;
    if (el.srcObject !== voice.stream) el.srcObject = voice.stream;
    const playing = el.play?.();
    playing?.catch((e: unknown) => {
      if ((e as { name?: string })?.name === 'NotAllowedError') onRefused();
    });
  }, [voice.stream]);
  return <audio ref={audio} autoplay muted={voice.silenced} data-member={voice.memberId} />;
}

