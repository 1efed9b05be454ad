// The score library: reading the service's scores, the editor's rules,
// practising a score and importing a page.
export * from './score.ts';
export * from './editor.ts';
export * from './practice.ts';
export * from './playback.ts';
export * from './importFlow.ts';
export { libraryText } from './texts.ts';
