// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { buttonByText, cleanUp, click, mount, settle } from '../../app/testDom.ts';
import { storeTexts } from '../../messages/store.ts';
import { LearnerStore, MemoryStorage, STORE_KEY, writeBackup } from '../../store/index.ts';
import { RestoreFromBackup } from './RestoreCard.tsx';
import { restoreTexts } from './restoreTexts.ts';

const R = restoreTexts.restore;
const F = storeTexts.melodyExchange.failure;
const NOW = new Date('2025-03-10T09:00:00.000Z');

afterEach(cleanUp);

/** Storage that refuses writes while `full` is set. */
class FullStorage extends MemoryStorage {
  full = false;
  override setItem(key: string, value: string): void {
    if (this.full) throw new DOMException('full', 'QuotaExceededError');
    super.setItem(key, value);
  }
}

/** A backup of another machine with a journey on it, and this machine's store. */
function setup() {
  const other = new LearnerStore(new MemoryStorage(), { now: () => NOW });
  other.setLessonStatus('l1', 'done');
  other.setLessonStatus('l2', 'inProgress');
  for (let i = 0; i < 3; i++) {
    other.addAttempt({ exerciseId: `e${i}`, startedAt: `2025-03-0${i + 1}T10:00:00.000Z`, score: 90, passed: true, verdicts: [] });
  }
  other.addPracticeTime(300, new Date('2025-03-01T10:00:00'));
  other.updateSettings({ refA4: 443 });
  const storage = new FullStorage();
  const store = new LearnerStore(storage, { now: () => NOW });
  return { storage, store, file: writeBackup(other) };
}

async function choose(root: HTMLElement, text: string) {
  const input = root.querySelector<HTMLInputElement>('[data-testid="settings-restore-file"]')!;
  Object.defineProperty(input, 'files', { value: [new File([text], 'tavlo.json', { type: 'application/json' })], configurable: true });
  await act(() => {
    input.dispatchEvent(new Event('change'));
  });
  await settle();
}

const counts = (root: HTMLElement) =>
  Object.fromEntries([...root.querySelectorAll('[data-count]')].map((li) => [li.getAttribute('data-count'), li.querySelector('strong')!.textContent]));

describe('restoring progress from a backup', () => {
  it('shows what the file would change, writes nothing until confirmed, then joins it', async () => {
    const { store, file } = setup();
    const root = await mount(<RestoreFromBackup store={store} />);
    await choose(root, file);
    expect(root.textContent).toMatch(/هذه النسخة حُفظت في ١٠ مارس ٢٠٢٥\./u);
    expect(counts(root)).toEqual({ lessons: '٢', attempts: '٣', reviews: '٠', days: '١', melodies: '٠' });
    expect(store.getStore().attempts).toHaveLength(0);

    await click(buttonByText(root, R.confirm));
    expect(root.textContent).toContain(R.done);
    expect(store.getStore().attempts).toHaveLength(3);
    expect(store.lessonStatus('l1')).toBe('done');
    expect(store.getSettings().refA4).toBe(440);
  });

  it('takes the file’s settings only when the learner ticks them', async () => {
    const { store, file } = setup();
    const root = await mount(<RestoreFromBackup store={store} />);
    await choose(root, file);
    await click(root.querySelector('[data-testid="settings-restore-settings"]'));
    await click(buttonByText(root, R.confirm));
    expect(store.getSettings().refA4).toBe(443);
  });

  it.each([
    ['a damaged file', '{"kind":"ludra/backup",', F.unreadable],
    ['a foreign file', JSON.stringify({ kind: 'other', version: 1, store: {} }), F.notOurs],
    ['a newer file', JSON.stringify({ kind: 'ludra/backup', version: 2, store: {} }), F.tooNew],
  ])('refuses %s in the melody exchange’s words and leaves the store as it was', async (_, text, message) => {
    const { store, storage } = setup();
    store.addAttempt({ exerciseId: 'mine', startedAt: NOW.toISOString(), score: 50, passed: false, verdicts: [] });
    const before = store.getStore();
    const stored = storage.getItem(STORE_KEY);
    const root = await mount(<RestoreFromBackup store={store} />);
    await choose(root, text);
    expect(root.querySelector('[data-testid="settings-restore-message"]')?.textContent).toBe(message);
    expect(root.querySelector('[data-testid="settings-restore-preview"]')).toBeNull();
    expect(store.getStore()).toBe(before);
    expect(storage.getItem(STORE_KEY)).toBe(stored);
  });

  it('says so when the save fails, and nothing changes', async () => {
    const { store, storage, file } = setup();
    const root = await mount(<RestoreFromBackup store={store} />);
    await choose(root, file);
    storage.full = true;
    await click(buttonByText(root, R.confirm));
    expect(root.querySelector('[data-testid="settings-restore-message"]')?.textContent).toBe(R.saveFailed);
    expect(store.getStore().attempts).toHaveLength(0);
    expect(store.health().saveFailed).toBe(false);
  });

  it('has nothing to confirm when everything in the file is here already', async () => {
    const { store, file } = setup();
    const root = await mount(<RestoreFromBackup store={store} />);
    await choose(root, file);
    await click(buttonByText(root, R.confirm));
    await choose(root, file);
    expect(root.textContent).toContain(R.nothing);
    expect(buttonByText(root, R.confirm)?.disabled).toBe(true);
    await click(buttonByText(root, R.cancel));
    expect(buttonByText(root, R.open)).toBeDefined();
  });
});
