// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { learnerStore } from '../app/learner.ts';
import { FakeEngine } from '../app/fakeEngine.ts';
import { cleanUp, click, mount, settle } from '../app/testDom.ts';
import { AUDIO_EVENTS } from '../engine/types.ts';
import { frequencyOfQ } from '../music/index.ts';
import { FreePlayScreen } from './FreePlay.tsx';
import { measuredProfile } from '../music/testing.ts';

afterEach(() => {
  vi.useRealTimers();
  return cleanUp();
});

const byTestId = (root: ParentNode, id: string) => [...root.querySelectorAll(`[data-testid="${id}"]`)];
const frame = (f0: number | null) => ({ t: 0, f0, conf: 0.2, rms: 0.1 });

describe('free play screen', () => {
  it('names the note heard, where it lies, and counts the time listened', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const engine = new FakeEngine();
    const root = await mount(<FreePlayScreen navigate={() => {}} engine={engine} />);
    const note = () => byTestId(root, 'freeplay-note')[0].textContent;
    expect(note()).toBe('شغّل الميكروفون لتبدأ');

    await click(byTestId(root, 'freeplay-start')[0]);
    await settle();
    expect(note()).toBe('لا أسمع شيئاً بعد');
    await act(() => engine.emit(AUDIO_EVENTS.pitch, frame(frequencyOfQ(124))));
    // The oud sounds D4 on its C course; its player reads it written an octave up, D5, muhayyar.
    expect(note()).toBe('ري (محيّر) — D5');
    expect(root.querySelector('.freeplay__place')?.textContent).toBe('وتر دو — دستان ٢');
    expect(root.querySelector('.live-panel__cents')?.textContent).toMatch(/^٠ سنت · المنطقة: جواب/);
    await act(() => engine.emit(AUDIO_EVENTS.pitch, frame(null)));
    expect(note()).toBe('لا أسمع شيئاً بعد');

    vi.advanceTimersByTime(90_000);
    await click(byTestId(root, 'freeplay-start')[0]);
    expect(engine.callsOf('stopListening')).toHaveLength(1);
    expect(learnerStore.getStore().sessions.map((d) => d.seconds)).toEqual([90]);
  });

  it('turns into free play as soon as the qanun is calibrated', async () => {
    learnerStore.updateSettings({ instrumentId: 'qanun' });
    const root = await mount(<FreePlayScreen navigate={() => {}} engine={new FakeEngine()} />);
    expect(root.textContent).toContain('عزف حُرّ غير متاح مع القانون بعد.');
    expect(byTestId(root, 'freeplay-start')).toEqual([]);
    learnerStore.updateSettings({ measuredAudio: { qanun: measuredProfile() } });
    await settle();
    expect(byTestId(root, 'freeplay-start')).toHaveLength(1);
  });
});
