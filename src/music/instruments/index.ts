// The instruments: their records and tunings, the positions of notes on
// them, and the merge of a learner's measured profile.
export * from './records.ts';
export * from './positions.ts';
export * from './calibration.ts';
export * from './notation.ts';
