// The page's telemetry, wired to its storage, its account and the service.
import { APP_VERSION } from '../engine/version.ts';
import { serviceClient } from '../online/service.ts';
import { platformOf } from './platform.ts';
import { Telemetry, type CounterEvent } from './telemetry.ts';
import type { TierStorage } from './tier.ts';

export * from './platform.ts';
export * from './take.ts';
export * from './telemetry.ts';
export * from './tier.ts';

function pageStorage(): TierStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export const telemetry = new Telemetry({
  storage: pageStorage,
  account: () => serviceClient.tokens.read(),
  now: () => Date.now(),
  send: async (token, payload) => (await serviceClient.callService('telemetry_send', { token, payload })).ok,
});

/** The counter of one graded attempt, with this build's version and the learner's system. */
export function gradedEvent(fields: { instrumentId: string; exerciseId: string; score: number }): CounterEvent {
  const userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return { kind: 'exercise.graded', ...fields, appVersion: APP_VERSION, platform: platformOf(userAgent) };
}
