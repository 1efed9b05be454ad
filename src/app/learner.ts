// The one learner store of the page, kept in Web Storage, and the hooks that
// let screens read it and redraw when it changes.
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { EngineCapabilities } from '../engine/types.ts';
import type { Instrument } from '../music/index.ts';
import {
  LearnerStore,
  STORE_KEY,
  effectiveInstrumentOf,
  type KeyValueStorage,
  type LearnerStoreData,
} from '../store/index.ts';

/** Storage refused altogether (private modes, policies): the run lives in memory, and every save says it failed. */
class RefusedStorage implements KeyValueStorage {
  constructor(private readonly reason: unknown) {}

  getItem(): string | null {
    return null;
  }

  setItem(): void {
    throw this.reason;
  }

  removeItem(): void {}
}

function pageStorage(): KeyValueStorage {
  try {
    const storage = window.localStorage;
    storage.getItem(STORE_KEY);
    return storage;
  } catch (e) {
    return new RefusedStorage(e);
  }
}

export const learnerStore = new LearnerStore(pageStorage());
// Another window of the same origin writes the same storage: take its changes in as they come.
if (typeof window !== 'undefined') learnerStore.followOtherWindows(window);

/** The whole store, redrawn on every save. */
export function useLearnerStore(): LearnerStoreData {
  const [data, setData] = useState(() => learnerStore.getStore());
  useEffect(() => learnerStore.subscribe(() => setData(learnerStore.getStore())), []);
  return data;
}

/** The effective instrument: the chosen one with the learner's measured profile merged in. */
export function useEffectiveInstrument(capabilities: EngineCapabilities): Instrument {
  const data = useLearnerStore();
  const s = data.settings;
  return useMemo(
    () => effectiveInstrumentOf(data, Date.now(), capabilities),
    // Recomputed when the instrument, the profiles, the reference or the device change.
    [s.instrumentId, s.measuredAudio, s.refA4, s.inputDevice, capabilities.measureLatency],
  );
}
