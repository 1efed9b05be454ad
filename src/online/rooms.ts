// Rooms as the interface keeps them: the record the service answers with, the
// poll that refreshes it twice a second, the shared count-down, the ranking of
// scores, who a lesson member connects to, and the cleaning of join codes.
// No DOM here: timers and the service call are handed in, so tests drive them.
import { nearestQ, roundHalfUp, toWesternDigits } from '../music/index.ts';
import type { RoomSignal, SignalKind } from './mesh/types.ts';
import type { ServiceResult } from './types.ts';

export type RoomKind = 'together' | 'challenge' | 'free' | 'lesson';
export const PRACTICE_KINDS: readonly RoomKind[] = ['together', 'challenge', 'free'];

export interface RoomMember {
  /** The member id inside the room; the mesh keys its legs by it. */
  id?: number;
  username: string;
  nameAr: string;
  instrumentId: string;
  qIndex: number | null;
  cents: number | null;
  present: boolean;
  score: number | null;
  muted: boolean;
  /** A new value means the member joined afresh; 1 when the service leaves it out. */
  epoch?: number;
}

export interface RoomPiece {
  id: string;
  titleAr: string;
  bpm: number;
  notes: unknown[];
}

export interface Room {
  code: string;
  kind: RoomKind;
  host: string;
  youAreHost: boolean;
  /** Empty text for none; "score:" and an id names a saved melody. */
  exerciseId: string;
  piece?: RoomPiece;
  instrumentId: string;
  /** ISO date-time, or null while no count-down is set. */
  startsAt: string | null;
  serverNow: string;
  members: RoomMember[];
  solo: number | null;
  public: boolean;
  seats: number;
}

export type { RoomSignal, SignalKind };

/** What create, join and poll answer besides the room. */
export interface RoomReply {
  room: Room;
  me: number | null;
  epoch: number | null;
  signals: RoomSignal[];
}

export const DEFAULT_SEATS = 8;
export const SEATS_RANGE = { min: 2, max: 8 } as const;
/** The service sets the count-down this many seconds ahead; the interface always asks for this. */
export const START_IN_SECONDS = 6;
export const POLL_MS = 500;
export const PRACTICE_COUNTDOWN_MS = 100;
export const LESSON_COUNTDOWN_MS = 200;
/** A lesson carries at most this many voices; members beyond see and are seen only as notes. */
export const LESSON_VOICES = 6;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const textOf = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const numberOr = <T>(v: unknown, fallback: T): number | T => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

function readMember(value: unknown): RoomMember | null {
  if (!isRecord(value)) return null;
  const id = numberOr(value.id, undefined);
  const epoch = numberOr(value.epoch, undefined);
  return {
    ...(id !== undefined ? { id } : {}),
    username: textOf(value.username),
    nameAr: textOf(value.nameAr),
    instrumentId: textOf(value.instrumentId) || 'oud',
    qIndex: numberOr(value.qIndex, null),
    cents: numberOr(value.cents, null),
    present: value.present !== false,
    score: numberOr(value.score, null),
    muted: value.muted === true,
    ...(epoch !== undefined ? { epoch } : {}),
  };
}

const KINDS: readonly string[] = ['together', 'challenge', 'free', 'lesson'];
const SIGNAL_KINDS: readonly string[] = ['offer', 'answer', 'ice', 'bye'];

/** The room of an answer, or null when the answer holds none; missing fields read as the service's defaults. */
export function readRoom(value: unknown): Room | null {
  if (!isRecord(value) || typeof value.code !== 'string' || !value.code) return null;
  const piece = isRecord(value.piece)
    ? {
        id: String(value.piece.id ?? ''),
        titleAr: textOf(value.piece.titleAr),
        bpm: numberOr(value.piece.bpm, 0),
        notes: Array.isArray(value.piece.notes) ? value.piece.notes : [],
      }
    : undefined;
  return {
    code: value.code,
    kind: (KINDS.includes(value.kind as string) ? value.kind : 'together') as RoomKind,
    host: textOf(value.host),
    youAreHost: value.youAreHost === true,
    exerciseId: textOf(value.exerciseId),
    ...(piece ? { piece } : {}),
    instrumentId: textOf(value.instrumentId),
    startsAt: typeof value.startsAt === 'string' && value.startsAt ? value.startsAt : null,
    serverNow: textOf(value.serverNow),
    members: (Array.isArray(value.members) ? value.members : []).map(readMember).filter((m): m is RoomMember => m !== null),
    solo: numberOr(value.solo, null),
    public: value.public === true,
    seats: numberOr(value.seats, DEFAULT_SEATS),
  };
}

function readSignal(value: unknown): RoomSignal | null {
  if (!isRecord(value) || typeof value.from !== 'number' || !SIGNAL_KINDS.includes(value.kind as string)) return null;
  return { from: value.from, fromEpoch: numberOr(value.fromEpoch, 1), kind: value.kind as SignalKind, payload: value.payload ?? null };
}

/** The parts of a create, join or poll answer; null when it carries no room. */
export function readReply(value: unknown): RoomReply | null {
  if (!isRecord(value)) return null;
  const room = readRoom(value.room);
  if (!room) return null;
  return {
    room,
    me: numberOr(value.me, null),
    epoch: numberOr(value.epoch, null),
    signals: (Array.isArray(value.signals) ? value.signals : []).map(readSignal).filter((s): s is RoomSignal => s !== null),
  };
}

/** An authenticated service command with its payload: `callWithToken` on the page. */
export type RoomCall = (command: string, payload?: unknown) => Promise<ServiceResult<unknown>>;

export interface IntervalTimers {
  setInterval(callback: () => void, millis: number): unknown;
  clearInterval(handle: unknown): void;
}

export const pageIntervals: IntervalTimers = {
  setInterval: (callback, millis) => globalThis.setInterval(callback, millis),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export interface HeardNote {
  qIndex: number | null;
  cents: number | null;
}

export const NOTHING_HEARD: HeardNote = Object.freeze({ qIndex: null, cents: null });

/** The nearest grid note of a pitch frame and its rounded cents; nothing when the frame is unvoiced. */
export function heardOf(f0: number | null | undefined, refA4: number): HeardNote {
  if (f0 == null || !(f0 > 0)) return NOTHING_HEARD;
  const near = nearestQ(f0, refA4);
  return { qIndex: near.qIndex, cents: roundHalfUp(near.centsOffset) };
}

export interface RoomPollerOptions {
  code: string;
  /** A lesson polls once at once, takes `me`, queues signals, and drops out on a failed poll. */
  lesson: boolean;
  call: RoomCall;
  timers?: IntervalTimers;
  heard: () => HeardNote;
  onReply: (reply: RoomReply) => void;
  /** A failed poll's message; `dropped` when the room is left because of it. */
  onFailure: (message: string, dropped: boolean) => void;
}

/**
 * Polls a room every 500 ms for as long as it runs. Polls do not wait for
 * each other; an answer that comes after stop() is dropped.
 */
export class RoomPoller {
  private handle: unknown = null;
  private stopped = false;
  private pending: RoomSignal[] = [];
  private readonly timers: IntervalTimers;

  constructor(private readonly options: RoomPollerOptions) {
    this.timers = options.timers ?? pageIntervals;
  }

  start(): void {
    if (this.stopped || this.handle !== null) return;
    this.handle = this.timers.setInterval(() => void this.poll(), POLL_MS);
    if (this.options.lesson) void this.poll();
  }

  stop(): void {
    this.stopped = true;
    if (this.handle !== null) this.timers.clearInterval(this.handle);
    this.handle = null;
  }

  get running(): boolean {
    return !this.stopped;
  }

  /** One poll with the score of a finished exercise instead of the heard note. */
  sendScore(score: number): Promise<void> {
    return this.send({ code: this.options.code, score });
  }

  /** The signals received since the last call, in the order they came. */
  takeSignals(): RoomSignal[] {
    const taken = this.pending;
    this.pending = [];
    return taken;
  }

  poll(): Promise<void> {
    const { qIndex, cents } = this.options.heard();
    return this.send({ code: this.options.code, qIndex, cents });
  }

  private async send(payload: Record<string, unknown>): Promise<void> {
    if (this.stopped) return;
    const result = await this.options.call('room_poll', payload);
    if (this.stopped) return;
    const reply = result.ok ? readReply(result.value) : null;
    if (!reply) {
      const message = result.ok ? '' : result.message;
      if (this.options.lesson) this.stop();
      this.options.onFailure(message, this.options.lesson);
      return;
    }
    if (this.options.lesson) this.pending.push(...reply.signals);
    this.options.onReply(reply);
  }
}

/** Milliseconds to add to a service time to get the local time of the same moment. */
export function clockOffset(localNowMs: number, serverNow: string): number {
  const server = Date.parse(serverNow);
  return Number.isFinite(server) ? localNowMs - server : 0;
}

/** Whole seconds until the count-down ends, never below 0. */
export function secondsLeft(startsAtMs: number, offsetMs: number, localNowMs: number): number {
  return Math.max(0, Math.ceil((startsAtMs + offsetMs - localNowMs) / 1000));
}

export interface CountDownOptions {
  /** Practice rooms correct for the service's clock and open the exercise at 0; lessons only show the numeral. */
  lesson: boolean;
  timers?: IntervalTimers;
  now?: () => number;
  /** Seconds left, each time they are worked out while a count-down is set; 0 once. */
  onSeconds: (seconds: number) => void;
  /** The count-down reached 0 (once per start time). */
  onStarted?: () => void;
}

/**
 * The shared count-down. Each room record sets the start time (and, in
 * practice rooms, the clock offset); a timer works out the seconds left.
 */
export class CountDown {
  private handle: unknown = null;
  private startsAtMs: number | null = null;
  private startsAtText: string | null = null;
  private offset = 0;
  private started = false;
  private readonly timers: IntervalTimers;
  private readonly now: () => number;

  constructor(private readonly options: CountDownOptions) {
    this.timers = options.timers ?? pageIntervals;
    this.now = options.now ?? (() => Date.now());
  }

  /** Takes in a room record as it arrives. */
  update(room: Pick<Room, 'startsAt' | 'serverNow'>): void {
    if (!this.options.lesson) this.offset = clockOffset(this.now(), room.serverNow);
    if (room.startsAt !== this.startsAtText) {
      this.startsAtText = room.startsAt;
      const parsed = room.startsAt ? Date.parse(room.startsAt) : NaN;
      this.startsAtMs = Number.isFinite(parsed) ? parsed : null;
      this.started = false;
    }
    if (this.startsAtMs !== null && this.handle === null) {
      this.handle = this.timers.setInterval(() => this.tick(), this.options.lesson ? LESSON_COUNTDOWN_MS : PRACTICE_COUNTDOWN_MS);
    }
    if (this.startsAtMs === null) this.clear();
  }

  /** Seconds left now; 0 when nothing is counting. */
  seconds(): number {
    if (this.startsAtMs === null) return 0;
    return secondsLeft(this.startsAtMs, this.options.lesson ? 0 : this.offset, this.now());
  }

  stop(): void {
    this.clear();
    this.startsAtMs = null;
  }

  private tick(): void {
    if (this.startsAtMs === null) return;
    const left = this.seconds();
    if (left > 0) {
      this.options.onSeconds(left);
      return;
    }
    this.clear();
    this.options.onSeconds(0);
    if (!this.started) {
      this.started = true;
      this.options.onStarted?.();
    }
  }

  private clear(): void {
    if (this.handle !== null) this.timers.clearInterval(this.handle);
    this.handle = null;
  }
}

export interface RankedMember {
  member: RoomMember;
  /** 1 for the best score; only in a challenge and only for a member with a score. */
  rank: number | null;
}

/** A challenge lists members by score, best first (no score counts as −1); other kinds keep the room's order. */
export function rankMembers(room: Pick<Room, 'kind' | 'members'>): RankedMember[] {
  if (room.kind !== 'challenge') return room.members.map((member) => ({ member, rank: null }));
  const sorted = [...room.members].sort((a, b) => (b.score ?? -1) - (a.score ?? -1));
  return sorted.map((member, i) => ({ member, rank: member.score === null ? null : i + 1 }));
}

export interface PeerRef {
  memberId: number;
  epoch: number;
}

/**
 * The members this one connects to: the first five others with an id, in the
 * room's order. A member who came seventh or later connects to nobody, so a
 * lesson never carries more than six voices.
 */
export function peersOf(members: readonly RoomMember[], me: number): PeerRef[] {
  const position = members.findIndex((m) => m.id === me);
  if (position >= LESSON_VOICES) return [];
  return members
    .filter((m): m is RoomMember & { id: number } => typeof m.id === 'number' && m.id > 0 && m.id !== me)
    .slice(0, LESSON_VOICES - 1)
    .map((m) => ({ memberId: m.id, epoch: m.epoch ?? 1 }));
}

export interface AudioRules {
  solo: number | null;
  meId: number;
  amHost: boolean;
  mutedByHost: boolean;
  /** The ids of every member the host muted. */
  silenced: number[];
}

export function audioRulesOf(room: Pick<Room, 'solo' | 'youAreHost' | 'members'>, me: number): AudioRules {
  return {
    solo: room.solo,
    meId: me,
    amHost: room.youAreHost,
    mutedByHost: room.members.some((m) => m.id === me && m.muted),
    silenced: room.members.filter((m) => m.muted && typeof m.id === 'number').map((m) => m.id as number),
  };
}

export const LESSON_CODE_LENGTH = 5;
export const PRACTICE_CODE_MAX = 8;
export const PRACTICE_CODE_MIN = 4;

export interface CleanedCode {
  code: string;
  /** Something other than a Latin letter or digit was typed and left out. */
  dropped: boolean;
}

/**
 * A lesson code as typed on any keyboard: Arabic-Indic digits become Western
 * ones, Latin letters are upper-cased, and everything else is left out.
 */
export function cleanLessonCode(typed: string): CleanedCode {
  // Persian keyboards type the extended Arabic-Indic digits (U+06F0…U+06F9); read those too.
  const western = toWesternDigits(typed).replace(/[\u06F0-\u06F9]/gu, (d) => String.fromCharCode(48 + d.charCodeAt(0) - 0x06f0));
  const kept = western.replace(/[^A-Za-z0-9]/gu, '');
  return { code: kept.toUpperCase().slice(0, LESSON_CODE_LENGTH), dropped: kept.length !== western.length };
}

export const lessonCodeReady = (code: string): boolean => code.length === LESSON_CODE_LENGTH;

/** The practice code field holds at most eight characters, shown upper-case. */
export function practiceCodeField(typed: string): string {
  return typed.toUpperCase().slice(0, PRACTICE_CODE_MAX);
}

/** What a practice join sends: trimmed and upper-cased. */
export function practiceCodeOf(field: string): string {
  return field.trim().toUpperCase();
}

export const practiceCodeReady = (field: string): boolean => practiceCodeOf(field).length >= PRACTICE_CODE_MIN;

/** A lesson member is one of the six voices only in the first six places. */
export function hasVoice(members: readonly RoomMember[], me: number): boolean {
  const position = members.findIndex((m) => m.id === me);
  return position >= 0 && position < LESSON_VOICES;
}
