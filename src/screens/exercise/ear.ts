// The ear drill: each round plays the context notes and then one of the
// choices; the learner says which it was. The rounds are drawn from a seed
// so a round list can be replayed (and tested) exactly.
import type { EarExercise } from '../../curriculum/index.ts';
import { parseNoteSpec, shortNoteLabel, toArabicIndicDigits, writtenSpelling, type SpelledNote } from '../../music/index.ts';
import { text, type MessageParams } from '../../messages/index.ts';
import type { NewAttempt } from '../../store/index.ts';

export const EAR_PASS_SCORE = 75;

export function earText(key: string, params?: MessageParams): string {
  return text(key, params);
}

export interface EarChoice {
  spec: string;
  note: SpelledNote;
  /** Solfège with the accidental and the eastern name: "مي نصف بيمول (سيكاه)". */
  labelAr: string;
}

/** A sounding note named where the instrument is written (`writtenOctaves` above its sound). */
export function earLabel(note: SpelledNote, writtenOctaves = 0): string {
  return shortNoteLabel(writtenSpelling(note, writtenOctaves));
}

/**
 * The choices as buttons show them, named in the instrument's written octave;
 * throws the music model's Arabic error on an unreadable spec.
 */
export function earChoices(specs: readonly string[], writtenOctaves = 0): EarChoice[] {
  return specs.map((spec) => {
    const note = parseNoteSpec(spec);
    return { spec, note, labelAr: earLabel(note, writtenOctaves) };
  });
}

/** A small, fast generator (mulberry32): the same seed gives the same numbers. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A seed from a text (FNV-1a), so an exercise id and a take number make a seed. */
export function seedOf(textSeed: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < textSeed.length; i++) {
    h ^= textSeed.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}

/**
 * The choice played in each round, as indices into the choices. The rounds
 * go through the choices in shuffled passes, so every choice comes up about
 * as often as the others and none is left out by chance.
 */
export function earRounds(choiceCount: number, rounds: number, seed: number): number[] {
  if (choiceCount < 1 || !(rounds >= 1)) return [];
  const random = seededRandom(seed);
  const out: number[] = [];
  while (out.length < rounds) {
    const pass = Array.from({ length: choiceCount }, (_, i) => i);
    for (let i = pass.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [pass[i], pass[j]] = [pass[j], pass[i]];
    }
    // No round repeats the one before it across passes, so a pass boundary gives nothing away.
    if (out.length > 0 && pass.length > 1 && pass[0] === out[out.length - 1]) [pass[0], pass[1]] = [pass[1], pass[0]];
    out.push(...pass);
  }
  return out.slice(0, Math.floor(rounds));
}

/** What one round plays: the context notes, then the round's note. */
export function roundNotes(exercise: Pick<EarExercise, 'context'>, target: EarChoice): string[] {
  return [...(Array.isArray(exercise.context) ? exercise.context : []), target.spec];
}

export interface EarAnswer {
  target: EarChoice;
  chosen: EarChoice;
  right: boolean;
  feedbackAr: string;
}

export function answerRound(target: EarChoice, chosen: EarChoice): EarAnswer {
  const right = chosen.note.qIndex === target.note.qIndex;
  if (right) return { target, chosen, right, feedbackAr: earText('ear.right', { name: target.labelAr }) };
  const wrong = earText('ear.wrong', { name: target.labelAr, chosen: chosen.labelAr });
  // Sikah heard as E (or the reverse) is the confusion this drill is for: say what it is.
  const quarter = Math.abs(chosen.note.qIndex - target.note.qIndex) === 1;
  return { target, chosen, right, feedbackAr: quarter ? `${wrong} — ${earText('ear.quarter')}` : wrong };
}

export interface EarScore {
  score: number;
  passed: boolean;
  summaryAr: string;
}

/** The share of right answers; passed at the exercise's pass score. */
export function earScore(right: number, total: number, passScore: number = EAR_PASS_SCORE): EarScore {
  const score = total === 0 ? 0 : Math.round((right / total) * 100);
  const passed = total > 0 && score >= passScore;
  const params = { right: toArabicIndicDigits(right), total: toArabicIndicDigits(total) };
  return { score, passed, summaryAr: earText(passed ? 'ear.passed' : 'ear.failed', params) };
}

/** Stored like a quiz, with one verdict per round: the note played and whether it was named. */
export function earAttempt(exerciseId: string, answers: readonly EarAnswer[], result: EarScore, now: Date): NewAttempt {
  return {
    exerciseId,
    startedAt: now.toISOString(),
    score: result.score,
    passed: result.passed,
    verdicts: answers.map((a) => ({ qIndex: a.target.note.qIndex, centsError: null, outcome: a.right ? 'matched' : 'wrong' })),
  };
}
