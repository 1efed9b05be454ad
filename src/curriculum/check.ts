// The start-up check of a unit's content. Its findings go to the developer
// console only, so they name ids as written rather than in learner Arabic.
import {
  INSTRUMENTS,
  JINS,
  MAQAMAT,
  SCALES,
  courseIndexByName,
  isPlayable,
  playableRange,
  notesOfSource,
  oudFinger,
  parseNoteSpec,
  type Instrument,
  type SpelledNote,
} from '../music/index.ts';
import type { Exercise, NoteSourceFields, PlayExercise, Unit } from './types.ts';
import { drillProblems } from './checkDrills.ts';

/** Content arrives as JSON: a field that should be a list may be anything. */
export function listOf<T>(value: readonly T[] | null | undefined): readonly T[] {
  return Array.isArray(value) ? value : [];
}

function has(table: object, id: unknown): boolean {
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(table, id);
}

/** The exact record of an id; unlike `instrumentById`, no fallback to the oud. */
export function knownInstrument(id: unknown): Instrument | null {
  return INSTRUMENTS.find((i) => i.id === id) ?? null;
}

function sourceProblems(item: NoteSourceFields): string[] {
  const out: string[] = [];
  if (item.scaleId != null && !has(SCALES, item.scaleId)) out.push(`سلم غير معروف: ${item.scaleId}`);
  if (item.jinsId != null && !has(JINS, item.jinsId)) out.push(`جنس غير معروف: ${item.jinsId}`);
  if (item.maqamId != null && !has(MAQAMAT, item.maqamId)) out.push(`مقام غير معروف: ${item.maqamId}`);
  return out;
}

function instrumentProblems(what: string, instruments: readonly string[] | undefined): string[] {
  return listOf(instruments)
    .filter((id) => !knownInstrument(id))
    .map((id) => `${what}: آلة غير معروفة: ${id}`);
}

function buildableNotes(exercise: PlayExercise): SpelledNote[] | null {
  try {
    return notesOfSource(exercise);
  } catch {
    // An unknown scale, jins or maqam is reported by its own rule.
    return null;
  }
}

function quizProblems(id: string, questions: readonly string[], instrument: Instrument): string[] {
  const out: string[] = [];
  for (const spec of questions) {
    let q: number;
    try {
      q = parseNoteSpec(spec).qIndex;
    } catch {
      out.push(`${id}: اسم نغمة غير مقروء: ${spec}`);
      continue;
    }
    if (!isPlayable(q, instrument)) out.push(`${id}: ${spec} لا تقع على ${instrument.theNameAr}`);
  }
  return out;
}

function playProblems(exercise: PlayExercise, notes: SpelledNote[] | null, instrument: Instrument): string[] {
  const { id } = exercise;
  const name = instrument.theNameAr;
  const out: string[] = [];
  if (exercise.metronome && !instrument.audio.timingHonest && !exercise.devOnly) {
    out.push(`${id}: إيقاع مضبوط على ${name}، وزمن النغمة لم يُقَس على هذه الآلة بعد`);
  }
  if (instrument.excitation === 'sung' && exercise.playFirst == null) {
    out.push(`${id}: تمرين صوت بلا نغمة مرجعية قبل فتح الميكروفون`);
  }
  // Without an attack between them, two equal notes are heard as one long note.
  if (!instrument.audio.onsetsSeparateNotes && notes?.some((n, i) => i > 0 && n.qIndex === notes[i - 1].qIndex)) {
    out.push(`${id}: نغمتان متتاليتان بالدرجة نفسها، و${name} لا يُسمع فيها فاصل بينهما`);
  }
  for (const { course, shift } of listOf(exercise.mandalPreset)) {
    const index = courseIndexByName(course, instrument);
    const whole = Number.isInteger(shift);
    if (index < 0) out.push(`${id}: لا جوقة باسم ${course} على ${name}`);
    if (!whole || Math.abs(shift) > 3) out.push(`${id}: عُرَب ${course} بمقدار ${shift} خارج المدى المعقول`);
    if (index >= 0 && whole && notes) {
      const pitch = instrument.courses[index].open + shift;
      if (!notes.some((n) => n.qIndex === pitch)) out.push(`${id}: عُرَب ${course} ينتج نغمةً لا يعزفها التمرين`);
    }
  }
  // Every note within the hands' reach; a singer's range is measured, not fixed.
  if (instrument.layout !== 'none' && notes) {
    const { low, high } = playableRange(instrument);
    for (const n of notes) {
      if (n.qIndex < low || n.qIndex > high) out.push(`${id}: ${n.latin} خارج مدى ${name}`);
    }
  }
  // Each mark must sound its note: the course's open pitch plus the step in half tones.
  const marks = listOf(exercise.fingering);
  if (marks.length > 0 && notes) {
    if (marks.length !== notes.length) out.push(`${id}: ${marks.length} موضعاً لـ${notes.length} نغمات`);
    marks.forEach(({ course, dastan }, i) => {
      const index = courseIndexByName(course, instrument);
      const note = notes[i];
      // An unknown course or a step out of range is reported by its own rule.
      if (index < 0 || !note || typeof dastan !== 'number' || dastan < 0 || dastan > instrument.maxStep) return;
      const sounds = instrument.courses[index].open + dastan * 2;
      if (sounds !== note.qIndex) out.push(`${id}: الموضع ${i + 1} (${course} ${dastan}) لا يعطي ${note.latin}`);
    });
  }
  for (const { course, dastan, finger } of listOf(exercise.fingering)) {
    if (courseIndexByName(course, instrument) < 0) out.push(`${id}: لا وتر باسم ${course} على ${name}`);
    if (!(typeof dastan === 'number' && dastan >= 0 && dastan <= instrument.maxStep)) {
      out.push(`${id}: الموضع ${dastan} خارج مدى ${name}`);
    }
    // Oud first-position practice: one finger per half tone from the index (dastans 1–2 the
    // index, 2.5–3 the middle, 3.5–4 the ring, 4.5–5 the little finger, 0 the open course).
    if (finger != null && instrument.layout === 'dastan' && finger !== oudFinger(dastan)) {
      out.push(`${id}: الإصبع ${finger} لا يوافق الدستان ${dastan} على ${name}`);
    }
  }
  return out;
}

function exerciseProblems(exercise: Exercise): string[] {
  const out: string[] = [];
  const instruments = listOf(exercise.instruments)
    .map(knownInstrument)
    .filter((i): i is Instrument => i !== null);
  if (exercise.type === 'fretboard-quiz') {
    for (const instrument of instruments) out.push(...quizProblems(exercise.id, listOf(exercise.questions), instrument));
  } else if (exercise.type === 'play') {
    const notes = buildableNotes(exercise);
    for (const instrument of instruments) out.push(...playProblems(exercise, notes, instrument));
    if (exercise.playFirst != null && exercise.playFirst !== 'tonic' && exercise.playFirst !== 'all') {
      out.push(`${exercise.id}: قيمة playFirst غير معروفة: ${exercise.playFirst}`);
    }
  } else if (exercise.type === 'rhythm' || exercise.type === 'ear') {
    out.push(...drillProblems(exercise, instruments));
  }
  return out;
}

/** Every problem found in one unit's content, as texts for the developer console. */
export function checkContent(unit: Unit): string[] {
  const lessons = listOf(unit.lessons);
  const exercises = listOf(unit.exercises);
  const practice = listOf(unit.practice);
  const out: string[] = [];

  for (const lesson of lessons) for (const card of listOf(lesson.cards)) out.push(...sourceProblems(card as NoteSourceFields));
  for (const exercise of exercises) out.push(...sourceProblems(exercise as NoteSourceFields));

  for (const lesson of lessons) {
    out.push(...instrumentProblems(`الدرس ${lesson.id}`, lesson.instruments));
    listOf(lesson.cards).forEach((card, i) =>
      out.push(...instrumentProblems(`بطاقة ${i + 1} في ${lesson.id}`, card.instruments)),
    );
  }
  for (const exercise of exercises) out.push(...instrumentProblems(`التمرين ${exercise.id}`, exercise.instruments));

  for (const exercise of exercises) out.push(...exerciseProblems(exercise));

  const reached = new Set<string>();
  for (const lesson of lessons) for (const id of listOf(lesson.exercises)) reached.add(id);
  for (const set of practice) for (const item of listOf(set.items)) reached.add(item.exercise);
  for (const exercise of exercises) {
    if (!exercise.devOnly && !reached.has(exercise.id)) out.push(`تمرين لا يصل إليه أحد: ${exercise.id}`);
  }

  const known = new Set(exercises.map((e) => e.id));
  for (const lesson of lessons) {
    for (const id of listOf(lesson.exercises)) {
      if (!known.has(id)) out.push(`الدرس ${lesson.id} يشير إلى تمرين غير موجود: ${id}`);
    }
  }
  for (const set of practice) {
    for (const item of listOf(set.items)) {
      if (!known.has(item.exercise)) out.push(`مجموعة التمارين ${set.id} تشير إلى تمرين غير موجود: ${item.exercise}`);
    }
  }

  // An exercise for both ouds would otherwise report the same unreadable question twice.
  return [...new Set(out)];
}
