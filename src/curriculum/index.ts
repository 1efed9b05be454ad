// The curriculum: its records, the assembly and check of the content, the
// lookups and locks of the journey (over the shipped units, or over any
// assembled units through `curriculumOf`), and melodies as exercises.
export type * from './types.ts';
export { checkContent } from './check.ts';
export * from './assembly.ts';
export * from './locks.ts';
export * from './lookups.ts';
export * from './melodyExercise.ts';
export * from './content.ts';
