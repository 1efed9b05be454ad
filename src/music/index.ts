// The music model: the quarter-tone grid, note spelling and naming, numbers
// and words, ajnas and maqamat, and the instruments.
export * from './grid.ts';
export * from './accidentals.ts';
export * from './names.ts';
export * from './numbers.ts';
export * from './spelling.ts';
export * from './labels.ts';
export * from './scales.ts';
export * from './rhythms.ts';
export * from './instruments/index.ts';
