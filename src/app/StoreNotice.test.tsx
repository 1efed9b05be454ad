// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { storeTexts } from '../messages/store.ts';
import { LearnerStore, MemoryStorage, STORE_KEY } from '../store/index.ts';
import { StoreNotice } from './StoreNotice.tsx';
import { buttonByText, cleanUp, click, mount } from './testDom.ts';

afterEach(cleanUp);

const attempt = { exerciseId: 'e1', startedAt: '2024-05-01T10:00:00.000Z', score: 80, passed: true, verdicts: [] };

/** A storage that refuses writes while `full` is set, as a browser does once its quota is used up. */
function storageFull() {
  const memory = new MemoryStorage();
  const state = { full: false };
  const storage = {
    getItem: (key: string) => memory.getItem(key),
    removeItem: (key: string) => memory.removeItem(key),
    setItem: (key: string, value: string) => {
      if (state.full) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      memory.setItem(key, value);
    },
  };
  return { storage, state };
}

describe('the store notice', () => {
  it('warns in Arabic while saves fail, and goes once a save succeeds', async () => {
    const { storage, state } = storageFull();
    const store = new LearnerStore(storage);
    const root = await mount(<StoreNotice store={store} />);
    expect(root.textContent).toBe('');

    state.full = true;
    await act(() => {
      store.addAttempt(attempt);
    });
    const warning = root.querySelector('[role="alert"]');
    expect(warning?.textContent).toBe(storeTexts.storage.saveFailed);
    await act(() => store.setLessonStatus('l1', 'done'));
    expect(root.querySelectorAll('[role="alert"]')).toHaveLength(1);

    state.full = false;
    await act(() => store.updateSettings({ refA4: 442 }));
    expect(root.querySelector('[role="alert"]')).toBeNull();
    expect(JSON.parse(storage.getItem(STORE_KEY)!).attempts).toHaveLength(1);
  });

  it('names where an unreadable store was kept, until the learner has read it', async () => {
    const storage = new MemoryStorage({ [STORE_KEY]: '{"attempts":[{"id":1,' });
    const store = new LearnerStore(storage);
    const root = await mount(<StoreNotice store={store} />);
    const kept = store.health().keptAside!;
    expect(storage.getItem(kept)).toBe('{"attempts":[{"id":1,');
    expect(root.querySelector('[role="alert"] p')?.textContent).toBe(storeTexts.storage.keptAside.replace('{name}', kept));
    expect(root.textContent).toContain(`«${kept}»`);
    await click(buttonByText(root, storeTexts.storage.dismiss));
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });
});
