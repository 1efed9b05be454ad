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
import type { TrackerFactory } from '../mirror/MirrorCard.tsx';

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

  it('keeps a trail of the last notes after each dies away, marked on the board', async () => {
    const engine = new FakeEngine();
    const root = await mount(<FreePlayScreen navigate={() => {}} engine={engine} />);
    await click(byTestId(root, 'freeplay-start')[0]);
    await settle();
    const play = async (q: number | null, frames: number) => {
      for (let i = 0; i < frames; i++) await act(() => engine.emit(AUDIO_EVENTS.pitch, frame(q === null ? null : frequencyOfQ(q))));
    };
    const trail = () => [...root.querySelectorAll('.freeplay__trail-name')].map((n) => n.textContent);
    const marks = () =>
      [...root.querySelectorAll('.fingerboard__mark')].map((m) => [m.getAttribute('class'), m.querySelector('text')?.textContent ?? '']);

    await play(124, 8);
    await play(null, 3);
    // The panel says what it hears now; the trail still shows what was played.
    expect(byTestId(root, 'freeplay-note')[0].textContent).toBe('لا أسمع شيئاً بعد');
    expect(trail()).toEqual(['ري (محيّر)']);
    expect(marks()).toEqual([['fingerboard__mark fingerboard__mark--target', '١']]);

    await play(128, 8);
    // Sounding now: E on the C course is active; the D before it stays numbered ٢.
    expect(trail()).toEqual(['مي (جواب بوسليك)', 'ري (محيّر)']);
    expect(marks()).toEqual([
      ['fingerboard__mark fingerboard__mark--ghost', '٢'],
      ['fingerboard__mark fingerboard__mark--active', ''],
    ]);
  });

  it('says the board scrolls when it is wider than the screen, and brings the note heard into view', async () => {
    const widths = { scroll: 714, client: 350 };
    const isBoard = (el: Element) => el.classList.contains('fingerboard-scroll');
    const scrollWidth = vi.spyOn(HTMLElement.prototype, 'scrollWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return isBoard(this) ? widths.scroll : 0;
    });
    const clientWidth = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return isBoard(this) ? widths.client : 0;
    });
    // As a browser does, the observer reports each box once it is laid out.
    const realObserver = globalThis.ResizeObserver;
    globalThis.ResizeObserver = class {
      constructor(private readonly callback: ResizeObserverCallback) {}
      observe() {
        this.callback([], this as unknown as ResizeObserver);
      }
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    try {
      const engine = new FakeEngine();
      const root = await mount(<FreePlayScreen navigate={() => {}} engine={engine} />);
      const board = root.querySelector<HTMLElement>('.fingerboard-scroll')!;
      expect(root.querySelector('.fingerboard__scroll-hint')?.textContent).toBe('اللوحة تكمل إلى اليسار — اسحبها لترى بقية الدساتين');
      expect(board.classList.contains('fingerboard-scroll--overflowing')).toBe(true);
      expect(board.scrollLeft).toBe(0);

      await click(byTestId(root, 'freeplay-start')[0]);
      await settle();
      // G4 lies no nearer the nut than the C course at dastan 7: far along the board.
      await act(() => engine.emit(AUDIO_EVENTS.pitch, frame(frequencyOfQ(134))));
      expect(root.querySelector('.freeplay__place')?.textContent).toBe('وتر دو — دستان ٧');
      // Just far enough to show it, with a little room: the nut side stays as near as it can.
      expect(board.scrollLeft).toBe(74 + 7 * 62 + 31 + 40 - 350);
    } finally {
      scrollWidth.mockRestore();
      clientWidth.mockRestore();
      globalThis.ResizeObserver = realObserver;
    }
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

  it('shows the mirror beside free play while the setting is on, never recording, and opens the camera only when asked', async () => {
    const engine = new FakeEngine();
    const started: string[] = [];
    const makeTracker: TrackerFactory = () => ({
      status: { kind: 'idle' },
      element: null,
      start: async () => (started.push('start'), { kind: 'running', deviceLabel: 'الكاميرا' }),
      stop: () => started.push('stop'),
      sampleLuminance: () => null,
    });
    const root = await mount(<FreePlayScreen navigate={() => {}} engine={engine} makeTracker={makeTracker} />);
    expect(byTestId(root, 'mirror-card')).toHaveLength(0);
    await act(() => learnerStore.updateSettings({ mirror: true }));
    expect(root.querySelector('.mirror-stage [data-testid="mirror-card"]')).not.toBeNull();
    expect(started).toEqual([]);
    await click(root.querySelector('[data-testid="mirror-toggle"]'));
    await settle();
    expect(started).toEqual(['start']);
    // Listening in free play is no take: the checklist stays up.
    await click(byTestId(root, 'freeplay-start')[0]);
    await settle();
    expect(byTestId(root, 'mirror-checklist')).toHaveLength(1);
    await act(() => learnerStore.updateSettings({ mirror: false }));
    expect(started).toEqual(['start', 'stop']);
  });
});
