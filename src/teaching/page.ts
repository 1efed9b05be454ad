// The page's teaching wiring: the service as the teaching screens call it,
// and the one figures sync of the page.
import { learnerStore } from '../app/learner.ts';
import { shippedCurriculum } from '../curriculum/content.ts';
import type { ServiceArgs, ServiceResult } from '../online/types.ts';
import { accountSession, callWithToken, serviceClient } from '../online/service.ts';
import { ProgressSync, SYNC_START_DELAY_MS } from './sync.ts';

export interface TeachingService {
  /** An authenticated command with a payload, or none. */
  call(command: string, payload?: unknown): Promise<ServiceResult<unknown>>;
  /** An authenticated command with flat arguments (the directory, the search). */
  callArgs(command: string, args: ServiceArgs): Promise<ServiceResult<unknown>>;
}

export const pageTeachingService: TeachingService = {
  call: (command, payload) => callWithToken(command, payload),
  callArgs: (command, args) => serviceClient.callWithTokenArgs(command, args),
};

export const pageProgressSync = new ProgressSync({
  call: (command, payload) => callWithToken(command, payload),
  signedIn: () => accountSession.signedIn(),
  data: () => learnerStore.getStore(),
  journey: { lessonsFor: (id) => shippedCurriculum().lessonsFor(id) },
  timers: {
    setTimeout: (callback, millis) => globalThis.setTimeout(callback, millis),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
  now: () => new Date(),
});

/** Starts the page's sync: a first one shortly after start, then one after new attempts and after signing in. */
export function startProgressSync(): () => void {
  pageProgressSync.schedule(SYNC_START_DELAY_MS);
  const unfollow = pageProgressSync.follow(learnerStore);
  let token = accountSession.current().token?.raw;
  const unsubscribe = accountSession.subscribe(() => {
    const now = accountSession.current().token?.raw;
    if (now && now !== token) pageProgressSync.schedule(SYNC_START_DELAY_MS);
    token = now;
  });
  return () => {
    unfollow();
    unsubscribe();
  };
}
