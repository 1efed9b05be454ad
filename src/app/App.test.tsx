// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { shellTexts } from '../messages/shell.ts';
import { App } from './App.tsx';
import { ComingSoon } from './ComingSoon.tsx';
import { FakeEngine } from './fakeEngine.ts';
import { learnerStore } from './learner.ts';
import { COMING_SOON } from './nav.ts';
import { buttonByText, cleanUp, click, mount, settle } from './testDom.ts';

// An exercise screen that fails to draw for one exercise (and once for another), so the boundary has something to catch.
const flaky = { failures: 0 };
vi.mock('../screens/Exercise.tsx', () => ({
  ExerciseScreen: ({ id }: { id?: string }) => {
    if (id === 'broken') throw new Error('تعريف النغمات ناقص');
    if (id === 'flaky' && flaky.failures-- > 0) throw new Error('مرة واحدة');
    return <section class="screen" data-exercise-screen={id} />;
  },
}));

async function go(hash: string) {
  await act(() => {
    location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
}

function currentItem(root: HTMLElement) {
  return root.querySelector('.sidebar [aria-current="page"]')?.getAttribute('data-route');
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  await cleanUp();
  vi.restoreAllMocks();
  document.documentElement.className = '';
});

describe('sidebar', () => {
  it.each([
    ['#/journey', 'journey'],
    ['#/lesson/u0-l1-staff', 'journey'],
    ['#/exercise/u0-e8-play-do-major', 'journey'],
    ['#/progress', 'progress'],
    ['#/settings', 'settings'],
  ])('on %s marks %s as the current page', async (hash, route) => {
    await go(hash);
    const root = await mount(<App engine={new FakeEngine()} />);
    expect(currentItem(root)).toBe(route);
    expect(root.querySelectorAll('.sidebar [aria-current]')).toHaveLength(1);
  });

  it('marks the tuner unavailable for the voice, and keeps it a link to the tuner', async () => {
    learnerStore.updateSettings({ instrumentId: 'voice' });
    const root = await mount(<App engine={new FakeEngine()} />);
    const unavailable = [...root.querySelectorAll(`.sidebar__dot[aria-label="${shellTexts.nav.unavailable}"]`)].map((d) =>
      d.closest('a')?.getAttribute('data-route'),
    );
    expect(unavailable).toEqual(['tuner']);
    await click(root.querySelector('a[data-route="tuner"]'));
    expect(location.hash).toBe('#/tuner');
  });

  it('marks exactly the screens still to come with the unavailable dot, for as long as they show only that note', async () => {
    localStorage.setItem('ludra.teacher', '1');
    const root = await mount(<App engine={new FakeEngine()} />);
    const marked = [...root.querySelectorAll('.sidebar__dot')].map((d) => [d.closest('a')?.getAttribute('data-route'), d.getAttribute('aria-label')]);
    expect(marked).toEqual([...COMING_SOON].filter((r) => r !== 'melody').map((r) => [r, 'تأتي في إصدار قادم']));
    // The mark and the screen agree: every item with it shows the note, and no other item does.
    for (const link of root.querySelectorAll<HTMLAnchorElement>('.sidebar a[data-route]')) {
      const route = link.getAttribute('data-route')!;
      if (route === 'account') continue;
      await click(link);
      await settle();
      const main = root.querySelector('main')!;
      expect([route, main.textContent?.includes(shellTexts.comingSoon.text)]).toEqual([route, COMING_SOON.has(route as never)]);
    }
  });

  it('shows the class only to a teacher', async () => {
    const items = (root: HTMLElement) => [...root.querySelectorAll('.sidebar a')].map((a) => a.getAttribute('data-route'));
    const learner = await mount(<App engine={new FakeEngine()} />);
    expect(items(learner)).toEqual(['journey', 'tuner', 'freeplay', 'compose', 'rooms', 'music', 'progress', 'classroom', 'directory', 'settings']);
    await cleanUp();
    localStorage.setItem('ludra.teacher', '1');
    const teacher = await mount(<App engine={new FakeEngine()} />);
    expect(items(teacher)).toContain('class');
    expect(items(teacher).indexOf('class')).toBe(7);
  });
});

describe('screens', () => {
  it('replaces a failing screen by the error panel and clears it by navigating', async () => {
    await go('#/exercise/broken');
    const root = await mount(<App engine={new FakeEngine()} />);
    expect(root.querySelector('strong')?.textContent).toBe(shellTexts.screenError.title);
    expect(root.textContent).toContain('تعريف النغمات ناقص');
    // The rest of the shell keeps working.
    expect(root.querySelector('.sidebar')).not.toBeNull();
    await go('#/exercise/u0-e8-play-do-major');
    expect(root.querySelector('.screen-error')).toBeNull();
    expect(root.querySelector('[data-exercise-screen="u0-e8-play-do-major"]')).not.toBeNull();
  });

  it('draws the screen afresh on "try again"', async () => {
    flaky.failures = 1;
    await go('#/exercise/flaky');
    const root = await mount(<App engine={new FakeEngine()} />);
    expect(root.textContent).toContain('مرة واحدة');
    await click(buttonByText(root, shellTexts.screenError.retry));
    expect(root.querySelector('.screen-error')).toBeNull();
    expect(root.querySelector('[data-exercise-screen="flaky"]')).not.toBeNull();
  });

  it('goes back to the journey from the error panel', async () => {
    await go('#/exercise/broken');
    const root = await mount(<App engine={new FakeEngine()} />);
    await click(buttonByText(root, shellTexts.screenError.back));
    await settle();
    expect(location.hash).toBe('#/journey');
    expect(root.querySelector('.journey')).not.toBeNull();
  });

  it('shows an honest note with the way back for a screen still to come', async () => {
    // Every route has its screen now; the note stays for the next one not built yet.
    const navigate = vi.fn();
    const root = await mount(<ComingSoon route="music" navigate={navigate} />);
    expect(root.textContent).toContain(shellTexts.comingSoon.text);
    await click(buttonByText(root, shellTexts.comingSoon.back));
    expect(navigate).toHaveBeenCalledWith({ name: 'journey' });
  });

  it('marks the main area as a room during the class session', async () => {
    await go('#/classroom');
    const root = await mount(<App engine={new FakeEngine()} />);
    expect(root.querySelector('main')?.classList.contains('main--room')).toBe(true);
  });
});

describe('keyboard', () => {
  it('offers a skip link first, which moves the focus past the sidebar to the screen\'s heading', async () => {
    await go('#/journey');
    const root = await mount(<App engine={new FakeEngine()} />);
    const skip = root.querySelector<HTMLAnchorElement>('.shell > a')!;
    expect(skip.textContent).toBe('انتقل إلى المحتوى');
    // Nothing focusable comes before it.
    expect(root.querySelector('a, button')).toBe(skip);
    await click(skip);
    expect(location.hash).toBe('#/journey');
    expect(document.activeElement?.tagName).toBe('H1');
    expect(root.querySelector('main')!.contains(document.activeElement)).toBe(true);
  });

  it.each([
    ['#/lesson/u0-l1-staff', 'H1'],
    ['#/exercise/u0-e8-play-do-major', 'MAIN'],
    ['#/music', 'H1'],
    ['#/journey', 'H1'],
  ])('puts the focus on the new screen after navigating to %s', async (hash, tag) => {
    await go('#/progress');
    const root = await mount(<App engine={new FakeEngine()} />);
    await settle();
    (root.querySelector('a[data-route="journey"]') as HTMLElement).focus();
    await go(hash);
    await settle();
    // The mocked exercise screen has no heading: the main area takes the focus instead of the body.
    // A screen loaded on first use draws a moment later.
    await vi.waitFor(() => expect(document.activeElement?.tagName).toBe(tag), { timeout: 3000 });
    expect(root.querySelector('main')!.contains(document.activeElement) || document.activeElement === root.querySelector('main')).toBe(true);
  });
});

describe('engine in step with the settings', () => {
  it.each([
    [470, 465],
    [400, 415],
    [442, 442],
  ])('sends the reference pitch %d as %d', async (stored, sent) => {
    const engine = new FakeEngine();
    await mount(<App engine={engine} />);
    await act(() => learnerStore.updateSettings({ refA4: stored }));
    expect(engine.callsOf('setReferencePitch').at(-1)).toEqual([sent]);
  });

  it('sends the effective instrument when it changes, and the latency on the desktop only', async () => {
    const browser = new FakeEngine();
    await mount(<App engine={browser} />);
    expect(browser.callsOf('setInstrument')).toEqual([[{ minF0Hz: 55, maxF0Hz: 1200, onsetFloor: 40, onsetSensitivity: 1.6 }]]);
    await act(() => learnerStore.updateSettings({ instrumentId: 'violin', latencyMs: 80 }));
    expect(browser.callsOf('setInstrument').at(-1)).toEqual([{ minF0Hz: 170, maxF0Hz: 3200, onsetFloor: 46, onsetSensitivity: 1.6 }]);
    expect(browser.callsOf('setLatency')).toEqual([]);
    await cleanUp();
    const desktop = new FakeEngine({ engine: 'desktop' });
    learnerStore.updateSettings({ latencyMs: 35 });
    await mount(<App engine={desktop} />);
    expect(desktop.callsOf('setLatency')).toEqual([[35]]);
  });

  it('calls ready once, two frames after the first render', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    const engine = new FakeEngine();
    await mount(<App engine={engine} />);
    const runFrames = () => frames.splice(0).forEach((cb) => cb(0));
    runFrames();
    expect(engine.callsOf('ready')).toEqual([]);
    runFrames();
    expect(engine.callsOf('ready')).toEqual([[]]);
    await act(() => learnerStore.updateSettings({ refA4: 441 }));
    runFrames();
    expect(engine.callsOf('ready')).toHaveLength(1);
  });

  it('carries reduced motion onto the document root', async () => {
    await mount(<App engine={new FakeEngine()} />);
    expect(document.documentElement.classList.contains('reduced-motion')).toBe(false);
    await act(() => learnerStore.updateSettings({ reducedMotion: true }));
    expect(document.documentElement.classList.contains('reduced-motion')).toBe(true);
    await act(() => learnerStore.updateSettings({ reducedMotion: false }));
    expect(document.documentElement.classList.contains('reduced-motion')).toBe(false);
    await settle();
  });
});
