// The one learner store of the page, kept in Web Storage, and the hooks that
// let screens read it and redraw when it changes.
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { EngineCapabilities } from '../engine/types.ts';
import type { Instrument } from '../music/index.ts';
import { LearnerStore, MemoryStorage, effectiveInstrumentOf, type KeyValueStorage, type LearnerStoreData } from '../store/index.ts';

function pageStorage(): KeyValueStorage {
  try {
    const storage = window.localStorage;
    storage.getItem('tavlo/v1');
    return storage;
  } catch {
    // Storage can be refused (private modes, policies): keep this run in memory.
    return new MemoryStorage();
  }
}

export const learnerStore = new LearnerStore(pageStorage());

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
