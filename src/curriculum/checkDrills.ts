// The content rules of the rhythm and ear exercises, for the start-up check.
// Like the other rules, their findings go to the developer console only.
import { TEMPO_RANGE, parseNoteSpec, playableRange, rhythmById, type Instrument } from '../music/index.ts';
import type { EarExercise, RhythmExercise } from './types.ts';

/**
 * Reference tones the learner can be asked to tell apart: the tone voice is
 * heard clearly on ordinary speakers from A1 (55 Hz) to C7 (about 2093 Hz).
 */
export const HEARABLE_Q = Object.freeze({ low: 66, high: 192 });

const isWhole = (n: unknown, min: number): boolean => typeof n === 'number' && Number.isInteger(n) && n >= min;

function rhythmProblems(exercise: RhythmExercise): string[] {
  const { id, rhythmId, bpm, cycles } = exercise;
  const out: string[] = [];
  if (!rhythmById(rhythmId)) out.push(`${id}: إيقاع غير معروف: ${rhythmId}`);
  if (!(typeof bpm === 'number' && bpm >= TEMPO_RANGE.min && bpm <= TEMPO_RANGE.max)) {
    out.push(`${id}: سرعة ${bpm} خارج مدى البندول (${TEMPO_RANGE.min}–${TEMPO_RANGE.max})`);
  }
  if (!isWhole(cycles, 1)) out.push(`${id}: عدد الدورات ${cycles} غير صالح`);
  return out;
}

function earProblems(exercise: EarExercise, instruments: readonly Instrument[]): string[] {
  const { id } = exercise;
  const choices = Array.isArray(exercise.choices) ? exercise.choices : [];
  const context = Array.isArray(exercise.context) ? exercise.context : [];
  const out: string[] = [];
  if (choices.length < 2) out.push(`${id}: تمرين أذن بأقلّ من خيارين`);
  if (!isWhole(exercise.rounds, 1)) out.push(`${id}: عدد الجولات ${exercise.rounds} غير صالح`);
  const seen = new Map<number, string>();
  for (const [spec, isChoice] of [...choices.map((s) => [s, true] as const), ...context.map((s) => [s, false] as const)]) {
    let q: number;
    try {
      q = parseNoteSpec(spec).qIndex;
    } catch {
      out.push(`${id}: اسم نغمة غير مقروء: ${spec}`);
      continue;
    }
    if (q < HEARABLE_Q.low || q > HEARABLE_Q.high) out.push(`${id}: ${spec} خارج مدى النغمة المرجعية المسموع`);
    if (!isChoice) continue;
    // Two spellings of one pitch sound the same: no ear can tell them apart.
    const twin = seen.get(q);
    if (twin !== undefined) out.push(`${id}: خياران بالدرجة نفسها: ${twin} و${spec}`);
    else seen.set(q, spec);
    // The drill trains the ear for what the learner plays: a choice lies in the
    // instrument's range (the qanun reaches its quarter tones with its levers,
    // so no single position is asked for). A singer's range is their own.
    for (const instrument of instruments) {
      const range = playableRange(instrument);
      if (instrument.excitation !== 'sung' && (q < range.low || q > range.high)) {
        out.push(`${id}: ${spec} لا تقع على ${instrument.theNameAr}`);
      }
    }
  }
  return out;
}

/** The problems of a rhythm or ear exercise, for the instruments it lists (known ones only). */
export function drillProblems(exercise: RhythmExercise | EarExercise, instruments: readonly Instrument[]): string[] {
  return exercise.type === 'rhythm' ? rhythmProblems(exercise) : earProblems(exercise, instruments);
}
