// The shell's side of the usage log: a session for the settings it runs
// with, a fresh one whenever one of them changes, none after the shell goes.
import { useEffect } from 'preact/hooks';
import { useLearnerStore } from '../app/learner.ts';
import { usageAllowed, usageMeta } from './page.ts';
import type { UsageRecorder, UsageState } from './recorder.ts';

/** Whether this page may record at all: the development server, or a page served from this machine. */
export function pageAllowsUsage(): boolean {
  return usageAllowed(typeof location === 'undefined' ? null : location, import.meta.env.DEV);
}

export function useUsageSession(recorder: UsageRecorder, allowed: boolean = pageAllowsUsage()): void {
  const settings = useLearnerStore().settings;
  const { usageLog, usageFrames, refA4, tuningId, latencyMs, mirror, metronomeBpm } = settings;
  useEffect(() => {
    recorder.start(allowed && usageLog, usageLog && usageFrames, usageMeta(settings));
    // The session is opened for exactly these; the rest of the settings do not concern it.
  }, [recorder, allowed, usageLog, usageFrames, refA4, tuningId, latencyMs, mirror, metronomeBpm]);
  useEffect(() => () => recorder.stop(), [recorder]);
}

/** Whether a session records, and pictures too; redraws the caller when that changes. */
export function useUsageState(recorder: UsageRecorder): UsageState {
  return recorder.state.value;
}
