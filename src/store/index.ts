// The learner store: settings and progress, streaks and practice time, backups.
export * from './storage.ts';
export * from './types.ts';
export * from './store.ts';
export * from './streaks.ts';
export * from './backup.ts';
export * from './restore.ts';
