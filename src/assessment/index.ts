// The assessment: segmentation, grading and the wording of its feedback.
export * from './segmentation.ts';
export * from './grading.ts';
export * from './wording.ts';
export * from './live.ts';
export * from './singing.ts';
export * from './take.ts';
