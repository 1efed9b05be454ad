// Transcription and hum smoothing: what the compose screen and the sung
// grading read a take with.
export * from './smoothing.ts';
export * from './transcribe.ts';
