// `ludra content`: checks the shipped curriculum and summarises what was
// assembled. Exit status 1 when the checker finds a problem.
import { CONTENT_PROBLEMS_HEADING, REGISTERED_UNITS, checkContent, curriculum, lessonsFor, type Unit } from '../curriculum/index.ts';
import { PICKER_INSTRUMENTS } from '../music/index.ts';
import { parseArgs } from './args.ts';
import { UsageError, type CommandMain } from './common.ts';

export interface ContentSummary {
  problems: string[];
  units: Array<{ id: string; titleAr: string; lessons: number; exercises: number; practiceItems: number }>;
  lessons: number;
  exercises: number;
  exercisesByType: Record<string, number>;
  practiceSets: Record<string, number>;
  cardsByType: Record<string, number>;
  flashcardDecks: Record<string, number>;
  lessonsPerInstrument: Record<string, number>;
}

const count = (into: Record<string, number>, key: string) => {
  into[key] = (into[key] ?? 0) + 1;
};

export function summarise(registered: readonly Unit[] = REGISTERED_UNITS): ContentSummary {
  const problems = registered.flatMap((unit) => checkContent(unit).map((p) => `[${unit.id}] ${p}`));
  const units = curriculum();
  const summary: ContentSummary = {
    problems,
    units: [],
    lessons: 0,
    exercises: 0,
    exercisesByType: {},
    practiceSets: {},
    cardsByType: {},
    flashcardDecks: {},
    lessonsPerInstrument: {},
  };
  for (const unit of units) {
    const practice = unit.practice ?? [];
    summary.units.push({
      id: unit.id,
      titleAr: unit.titleAr,
      lessons: unit.lessons.length,
      exercises: unit.exercises.length,
      practiceItems: practice.reduce((n, set) => n + set.items.length, 0),
    });
    summary.lessons += unit.lessons.length;
    summary.exercises += unit.exercises.length;
    for (const set of practice) summary.practiceSets[set.id] = set.items.length;
    for (const lesson of unit.lessons) for (const card of lesson.cards) count(summary.cardsByType, card.type);
    for (const exercise of unit.exercises) {
      count(summary.exercisesByType, exercise.type);
      if (exercise.type === 'flashcards') summary.flashcardDecks[exercise.id] = exercise.cards.length;
    }
  }
  for (const instrument of PICKER_INSTRUMENTS) summary.lessonsPerInstrument[instrument.id] = lessonsFor(instrument.id).length;
  return summary;
}

function describe(s: ContentSummary): string {
  const entries = (r: Record<string, number>) =>
    Object.entries(r)
      .map(([k, v]) => `${k} ${v}`)
      .join(', ');
  const lines = [
    s.problems.length === 0 ? 'No problems found.' : [CONTENT_PROBLEMS_HEADING, ...s.problems].join('\n'),
    `${s.units.length} units, ${s.lessons} lessons, ${s.exercises} exercises`,
    ...s.units.map((u) => `  ${u.id} «${u.titleAr}»: ${u.lessons} lessons, ${u.exercises} exercises, ${u.practiceItems} practice items`),
    `exercises by type: ${entries(s.exercisesByType)}`,
    `practice sets: ${entries(s.practiceSets)}`,
    `cards by type: ${entries(s.cardsByType)}`,
    `flash-card decks: ${entries(s.flashcardDecks)}`,
    `lessons in the journey of each instrument: ${entries(s.lessonsPerInstrument)}`,
  ];
  return lines.join('\n') + '\n';
}

export const contentMain: CommandMain = async (argv, out, err) => {
  let json: boolean;
  try {
    const args = parseArgs(argv, [], ['--json']);
    if (args.positional.length > 0) throw new UsageError('takes no file (usage: ludra content [--json])');
    json = args.switches.has('--json');
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    err(`content: ${e.message}`);
    return 2;
  }
  const summary = summarise();
  out(json ? JSON.stringify(summary) + '\n' : describe(summary));
  return summary.problems.length === 0 ? 0 : 1;
};
