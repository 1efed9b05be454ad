// Above every screen: a save that did not reach storage (shown until a save
// succeeds), and a stored store that could not be read and was kept aside
// (shown until the learner has read where).
import { useEffect, useState } from 'preact/hooks';
import type { LearnerStore } from '../store/index.ts';
import { learnerStore } from './learner.ts';
import { appText } from './texts.ts';
import './StoreNotice.css';

export function StoreNotice({ store = learnerStore }: { store?: LearnerStore }) {
  // Loading is what finds an unreadable store, so load before asking.
  const [health, setHealth] = useState(() => {
    store.getStore();
    return store.health();
  });
  useEffect(() => {
    setHealth(store.health());
    return store.subscribe(() => setHealth(store.health()));
  }, [store]);

  if (!health.saveFailed && health.keptAside === null) return null;
  return (
    <div class="store-notice">
      {health.saveFailed && (
        <p class="notice notice--warning store-notice__unsaved" role="alert">
          {appText('storage.saveFailed')}
        </p>
      )}
      {health.keptAside !== null && (
        <div class="notice notice--warning store-notice__kept" role="alert">
          <p>{appText('storage.keptAside', { name: health.keptAside })}</p>
          <button type="button" class="btn" onClick={() => store.dismissKeptAside()}>
            {appText('storage.dismiss')}
          </button>
        </div>
      )}
    </div>
  );
}
