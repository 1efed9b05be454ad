// The lesson's sheets: the connection report, the host's management, and the
// view settings of this screen alone.
import type { ComponentChildren } from 'preact';
import { exercisesFor } from '../../curriculum/index.ts';
import { formatNumber, type Digits } from '../../music/index.ts';
import type { Room, RoomMember } from '../../online/rooms.ts';
import { roomText } from '../rooms/texts.ts';
import type { MeshLeg } from './lessonMesh.ts';

function Sheet({ title, onClose, children, id }: { title: string; onClose: () => void; children: ComponentChildren; id: string }) {
  return (
    <div class="lesson-sheet" role="dialog" aria-modal="false" aria-labelledby={id} data-testid={id}>
      <div class="lesson-sheet__head">
        <h2 id={id} class="lesson-sheet__title">
          {title}
        </h2>
        <button type="button" class="btn btn--ghost lesson-sheet__close" onClick={onClose}>
          {roomText('classroom.sheet.close')}
        </button>
      </div>
      {children}
    </div>
  );
}

const LEG_STATE_KEY = { live: 'live', failed: 'failed', connecting: 'connecting' } as const;

export function ConnectionSheet({
  legs,
  nameOf,
  digits,
  onClose,
}: {
  legs: readonly MeshLeg[];
  nameOf: (memberId: number) => string;
  digits: Digits;
  onClose: () => void;
}) {
  return (
    <Sheet id="lesson-connection" title={roomText('classroom.sheet.connection')} onClose={onClose}>
      {legs.length === 0 ? (
        <p class="lesson-sheet__note">{roomText('classroom.sheet.noLegs')}</p>
      ) : (
        <ul class="lesson-sheet__legs">
          {legs.map((leg) => (
            <li key={leg.memberId} class="lesson-sheet__leg">
              <p class={`lesson-sheet__leg-head lesson-sheet__leg-head--${leg.state}`}>
                {`${nameOf(leg.memberId)} — ${roomText(`classroom.sheet.${LEG_STATE_KEY[leg.state]}`)}`}
              </p>
              {leg.transceivers.map((t, i) => (
                <p key={i} class="lesson-sheet__transceiver" dir="ltr">
                  {`${t.kind} ${t.direction} ${roomText('classroom.sheet.up')} ${formatNumber(t.bytesSent, digits)} ${roomText('classroom.sheet.down')} ${formatNumber(t.bytesReceived, digits)}`}
                </p>
              ))}
            </li>
          ))}
        </ul>
      )}
    </Sheet>
  );
}

export interface ManageActions {
  setExercise(exerciseId: string): void;
  giveTurn(username: string): void;
  countIn(): void;
  /** Opens the phrase maker; absent where the lesson's instrument has none. */
  makePhrase?: () => void;
}

/** The host's controls of the lesson: they change the room, not the members' devices. */
export function ManageSheet({
  room,
  me,
  actions,
  onClose,
}: {
  room: Room;
  me: number;
  actions: ManageActions;
  onClose: () => void;
}) {
  const exercises = exercisesFor(room.instrumentId || 'oud').filter((e) => e.type === 'play');
  const turnHolder = room.members.find((m) => m.id !== undefined && m.id === room.solo);
  const melodyId = room.piece ? `score:${room.piece.id}` : null;
  return (
    <Sheet id="lesson-manage" title={roomText('classroom.manage.title')} onClose={onClose}>
      <label class="lesson-sheet__field">
        <span>{roomText('classroom.manage.exercise')}</span>
        <select value={room.exerciseId} onChange={(e) => actions.setExercise((e.currentTarget as HTMLSelectElement).value)}>
          <option value="">{roomText('classroom.manage.noExercise')}</option>
          {melodyId && room.piece && <option value={melodyId}>{room.piece.titleAr}</option>}
          {exercises.map((e) => (
            <option key={e.id} value={e.id}>
              {e.titleAr}
            </option>
          ))}
        </select>
      </label>
      <label class="lesson-sheet__field">
        <span>{roomText('classroom.manage.turn')}</span>
        <select value={turnHolder?.username ?? ''} onChange={(e) => actions.giveTurn((e.currentTarget as HTMLSelectElement).value)}>
          <option value="">{roomText('classroom.manage.everyone')}</option>
          {room.members.map((m: RoomMember) => (
            <option key={m.username} value={m.username}>
              {m.id === me ? `${m.nameAr} ${roomText('classroom.manage.me')}` : m.nameAr}
            </option>
          ))}
        </select>
      </label>
      <div class="lesson-sheet__actions">
        <button type="button" class="btn btn--primary" onClick={actions.countIn}>
          {roomText('classroom.manage.countIn')}
        </button>
        <button type="button" class="btn" onClick={() => actions.giveTurn('')}>
          {roomText('classroom.manage.together')}
        </button>
        {actions.makePhrase && (
          <button type="button" class="btn" onClick={actions.makePhrase}>
            {roomText('classroom.phrase.open')}
          </button>
        )}
      </div>
      <p class="lesson-sheet__note">{roomText('classroom.manage.note')}</p>
    </Sheet>
  );
}

export const TILE_SIZE = { min: 120, max: 420, step: 10, initial: 210 } as const;
export const TILE_SIZE_KEY = 'ludra.tile.min';

/** The stored tile size, or the default when it is missing or out of range. */
export function storedTileSize(raw: string | null): number {
  const n = raw === null ? NaN : Number(raw);
  return Number.isFinite(n) && n >= TILE_SIZE.min && n <= TILE_SIZE.max ? n : TILE_SIZE.initial;
}

export function ViewSheet({
  enlarge,
  tileSize,
  digits,
  onEnlarge,
  onTileSize,
  onClose,
}: {
  enlarge: boolean;
  tileSize: number;
  digits: Digits;
  onEnlarge: (on: boolean) => void;
  onTileSize: (px: number) => void;
  onClose: () => void;
}) {
  return (
    <Sheet id="lesson-view" title={roomText('classroom.view.title')} onClose={onClose}>
      <label class="lesson-sheet__switch">
        <input type="checkbox" role="switch" checked={enlarge} onChange={(e) => onEnlarge((e.currentTarget as HTMLInputElement).checked)} />
        <span>{roomText('classroom.view.enlarge')}</span>
      </label>
      <label class="lesson-sheet__field">
        <span>
          {roomText('classroom.view.tileSize')} <output>{formatNumber(tileSize, digits)}</output>
        </span>
        <input
          type="range"
          min={TILE_SIZE.min}
          max={TILE_SIZE.max}
          step={TILE_SIZE.step}
          value={tileSize}
          onInput={(e) => onTileSize(Number((e.currentTarget as HTMLInputElement).value))}
        />
      </label>
      <p class="lesson-sheet__note">{roomText('classroom.view.note')}</p>
    </Sheet>
  );
}
