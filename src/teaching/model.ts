// The teaching records as the interface reads them from the service, and the
// small rules the screens share: days since practice, the class order, the
// count of students in words. Answers are read defensively: a field of the
// wrong type reads as absent rather than breaking a screen.
import { INSTRUMENTS } from '../music/index.ts';
import { digits, teachText } from './texts.ts';

/** Every instrument a teaching link may be about. */
export const TEACHING_INSTRUMENTS: readonly string[] = INSTRUMENTS.map((i) => i.id);

/** The sharing periods the learner chooses from, in days. */
export const SHARING_DAYS = [30, 90, 365] as const;
export type SharingDays = (typeof SHARING_DAYS)[number];

export interface Person {
  nameAr: string;
  username: string;
}

export interface TeachingLink {
  id: number | string;
  status: string;
  askedBy: string;
  blocked: boolean;
  person: Person;
  instrumentId: string;
  sharesUntil?: string;
}

export interface TeachingMine {
  isTeacher: boolean;
  teaching: TeachingLink[];
  learning: TeachingLink[];
}

export interface StudentProgress {
  lastPracticedOn: string | null;
  lessonsDone: number;
  lessonsTotal: number;
  recentMinutes: number;
  streakDays: number;
}

export interface ClassStudent {
  linkId: number | string;
  person: Person;
  instrumentId: string;
  sharing: boolean;
  progress?: StudentProgress;
}

export interface TeacherProfile {
  nameAr: string;
  bioAr: string;
  whereAr: string;
  instruments: string[];
  photo: string;
  listed: boolean;
  accepting: boolean;
}

export interface DirectoryEntry {
  username: string;
  nameAr: string;
  photo: string;
  whereAr: string;
  instruments: string[];
  bioAr: string;
  accepting: boolean;
  status?: 'active' | 'pending';
  linkInstrument?: string;
}

export interface SearchPerson {
  username: string;
  nameAr: string;
  already: string[];
}

type Loose = Record<string, unknown>;

const record = (v: unknown): Loose => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Loose) : {});
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const list = (v: unknown): Loose[] => (Array.isArray(v) ? v.filter((x) => typeof x === 'object' && x !== null).map(record) : []);
const idOf = (v: unknown): number | string => (typeof v === 'number' || typeof v === 'string' ? v : '');

export function readPerson(value: unknown): Person {
  const p = record(value);
  return { nameAr: str(p.nameAr), username: str(p.username) };
}

export function readLink(value: unknown): TeachingLink {
  const l = record(value);
  const link: TeachingLink = {
    id: idOf(l.id),
    status: str(l.status),
    askedBy: str(l.askedBy),
    blocked: l.blocked === true,
    person: readPerson(l.person),
    instrumentId: str(l.instrumentId),
  };
  if (typeof l.sharesUntil === 'string' && l.sharesUntil) link.sharesUntil = l.sharesUntil;
  return link;
}

export function readMine(value: unknown): TeachingMine {
  const v = record(value);
  return { isTeacher: v.isTeacher === true, teaching: list(v.teaching).map(readLink), learning: list(v.learning).map(readLink) };
}

export function readStudents(value: unknown): ClassStudent[] {
  return list(record(value).students).map((s) => {
    const student: ClassStudent = {
      linkId: idOf(s.linkId),
      person: readPerson(s.person),
      instrumentId: str(s.instrumentId),
      sharing: s.sharing === true,
    };
    if (typeof s.progress === 'object' && s.progress !== null) {
      const p = record(s.progress);
      student.progress = {
        lastPracticedOn: typeof p.lastPracticedOn === 'string' && p.lastPracticedOn ? p.lastPracticedOn : null,
        lessonsDone: num(p.lessonsDone),
        lessonsTotal: num(p.lessonsTotal),
        recentMinutes: num(p.recentMinutes),
        streakDays: num(p.streakDays),
      };
    }
    return student;
  });
}

export function readProfile(value: unknown): TeacherProfile {
  const p = record(record(value).profile);
  return {
    nameAr: str(p.nameAr),
    bioAr: str(p.bioAr),
    whereAr: str(p.whereAr),
    instruments: strings(p.instruments),
    photo: str(p.photo),
    listed: p.listed === true,
    accepting: p.accepting === true,
  };
}

export function readDirectory(value: unknown): DirectoryEntry[] {
  return list(record(value).teachers).map((t) => {
    const entry: DirectoryEntry = {
      username: str(t.username),
      nameAr: str(t.nameAr),
      photo: str(t.photo),
      whereAr: str(t.whereAr),
      instruments: strings(t.instruments),
      bioAr: str(t.bioAr),
      accepting: t.accepting === true,
    };
    if (t.status === 'active' || t.status === 'pending') entry.status = t.status;
    if (typeof t.linkInstrument === 'string' && t.linkInstrument) entry.linkInstrument = t.linkInstrument;
    return entry;
  });
}

export function readPeople(value: unknown): SearchPerson[] {
  return list(record(value).people).map((p) => ({ username: str(p.username), nameAr: str(p.nameAr), already: strings(p.already) }));
}

const DAY_MS = 86_400_000;

/** "YYYY-MM-DD" as local midnight; null for anything else. */
function localMidnight(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/u.exec(date);
  if (!m) return null;
  const at = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
  return Number.isFinite(at) ? at : null;
}

/**
 * Whole days from a local calendar date to today, never below 0. Rounding
 * absorbs the odd 23- or 25-hour day; null when the learner never practised.
 */
export function daysSince(date: string | null, today: Date): number | null {
  if (date === null) return null;
  const then = localMidnight(date);
  if (then === null) return null;
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
  return Math.max(0, Math.round((midnight - then) / DAY_MS));
}

export type DaysTone = 'ok' | 'warn' | 'plain';

/** Seven days or more without practice is worth the teacher's eye. */
export const IDLE_DAYS = 7;

export function daysDisplay(days: number | null): { text: string; tone: DaysTone } {
  if (days === null) return { text: teachText('teaching.days.never'), tone: 'plain' };
  if (days === 0) return { text: teachText('teaching.days.today'), tone: 'ok' };
  if (days === 1) return { text: teachText('teaching.days.yesterday'), tone: 'plain' };
  return { text: teachText('teaching.days.since', { n: digits(days) }), tone: days >= IDLE_DAYS ? 'warn' : 'plain' };
}

const NEVER_KEY = 9999;
const NOT_SHARING_KEY = -1;

/** Most days without practice first: one who never practised before all, one who does not share after all. */
export function classSortKey(student: ClassStudent, today: Date): number {
  if (!student.sharing || !student.progress) return NOT_SHARING_KEY;
  return daysSince(student.progress.lastPracticedOn, today) ?? NEVER_KEY;
}

/** A stable sort, so students of equal keys keep the service's order. */
export function classOrder(students: readonly ClassStudent[], today: Date): ClassStudent[] {
  return students
    .map((student, index) => ({ student, index, key: classSortKey(student, today) }))
    .sort((a, b) => b.key - a.key || a.index - b.index)
    .map((x) => x.student);
}

/** Sharing students who have not practised this week, those who never did included. */
export function idleCount(students: readonly ClassStudent[], today: Date): number {
  return students.filter((s) => classSortKey(s, today) >= IDLE_DAYS).length;
}

export function studentCountWords(n: number): string {
  if (n === 1) return teachText('teaching.class.one');
  if (n === 2) return teachText('teaching.class.two');
  return teachText('teaching.class.many', { n: digits(n) });
}

/** The class subtitle: the count, and how many went a week without practice. */
export function classSubtitle(students: readonly ClassStudent[], today: Date): string {
  const idle = idleCount(students, today);
  return studentCountWords(students.length) + (idle > 0 ? teachText('teaching.class.idle', { n: digits(idle) }) : '');
}

/** The learner's links split as the teacher card shows them. */
export function learnerView(learning: readonly TeachingLink[]) {
  return {
    proposals: learning.filter((l) => l.status === 'pending' && l.askedBy === 'teacher' && !l.blocked),
    active: learning.filter((l) => l.status === 'active'),
    waiting: learning.filter((l) => l.status === 'pending' && l.askedBy === 'student' && !l.blocked),
    // A refused person who later became the teacher all the same is no longer shown as refused.
    blocked: learning.filter((l) => l.blocked && l.status !== 'active'),
  };
}

/** The teacher's links split as the class screen shows them. */
export function teacherView(teaching: readonly TeachingLink[]) {
  return {
    joins: teaching.filter((l) => l.status === 'pending' && l.askedBy === 'student' && !l.blocked),
    sent: teaching.filter((l) => l.status === 'pending' && l.askedBy === 'teacher' && !l.blocked),
  };
}

/** Instruments whose figures a teacher may see now: an active link with sharing on. */
export function sharingInstruments(learning: readonly TeachingLink[]): string[] {
  const ids = learning.filter((l) => l.status === 'active' && l.sharesUntil !== undefined && l.instrumentId).map((l) => l.instrumentId);
  return [...new Set(ids)];
}

/** The boundary as the learner reads it: a long date in the Arabic locale, with Arabic-Indic digits. */
export function boundaryDate(iso: string): string {
  const at = Date.parse(iso);
  if (!Number.isFinite(at)) return '';
  return new Date(at).toLocaleDateString('ar-u-nu-arab', { year: 'numeric', month: 'long', day: 'numeric' });
}

/** The period now chosen, read back from the boundary (now − days); none when it matches no choice. */
export function sharingDaysOf(sharesUntil: string | undefined, now: number): SharingDays | null {
  if (!sharesUntil) return null;
  const at = Date.parse(sharesUntil);
  if (!Number.isFinite(at)) return null;
  const days = (now - at) / DAY_MS;
  return SHARING_DAYS.find((d) => Math.abs(d - days) < 1.5) ?? null;
}

/** The first letter of a name, shown where there is no photo. */
export function initialOf(name: string): string {
  return [...name.trim()][0] ?? '؟';
}
