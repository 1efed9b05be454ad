// @vitest-environment happy-dom
// The shell and the usage log: a session per set of watched settings, the
// screens it passes through, and the screens that fail to draw.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { App } from '../app/App.tsx';
import { FakeEngine } from '../app/fakeEngine.ts';
import { learnerStore } from '../app/learner.ts';
import { renderErrorEvent } from '../app/ScreenBoundary.tsx';
import { cleanUp, mount } from '../app/testDom.ts';
import { DEFAULT_SETTINGS } from '../store/index.ts';
import { usageAllowed, usageMeta } from './page.ts';
import type { UsagePost } from './recorder.ts';
import { testRecorder } from './testing.ts';

const LONG_TRACE = `Error: boom\n${'    at Screen (screen.tsx:1:1)\n'.repeat(200)}`;

vi.mock('../screens/Exercise.tsx', () => ({
  ExerciseScreen: ({ id }: { id?: string }) => {
    if (id === 'broken') {
      const error = new Error('تعريف النغمات ناقص');
      error.stack = LONG_TRACE;
      throw error;
    }
    return <section class="screen" data-exercise-screen={id} />;
  },
}));

async function go(hash: string) {
  await act(() => {
    location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
}

/** The recorder's timer is driven by hand here: the shell's own effects use real time. */
function shellRecorder() {
  const ticks: (() => void)[] = [];
  const made = testRecorder({
    setInterval: (callback) => ticks.push(callback),
    clearInterval: () => {},
  });
  return { ...made, tick: () => ticks.forEach((t) => t()) };
}

type Event = { kind: string; [field: string]: unknown };
const eventsOf = (posts: readonly UsagePost[], id: string) =>
  posts.filter((p) => p.kind === 'events' && p.id === id).flatMap((p) => p.payload as Event[]);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  await cleanUp();
  vi.restoreAllMocks();
});

describe('the shell’s usage session', () => {
  it('records each screen, and opens a new session when a watched setting changes', async () => {
    learnerStore.updateSettings({ usageLog: true });
    await go('#/settings');
    const { recorder, net, tick } = shellRecorder();
    const root = await mount(<App engine={new FakeEngine()} usage={recorder} />);
    const first = recorder.id!;
    expect(first).toBeTruthy();
    await go('#/lesson/u0-l1-staff');

    await act(() => learnerStore.updateSettings({ refA4: 442 }));
    const second = recorder.id!;
    expect(second).not.toBe(first);
    // The old session was flushed as it ended, header first.
    expect(net.posts.map((p) => [p.kind, p.id])).toEqual([
      ['session', first],
      ['events', first],
    ]);
    expect(net.posts[0].payload).toMatchObject({
      app: 'tavlo',
      frames: false,
      settings: { refA4: 440, tuningId: 'arabic5', latencyMs: 0, mirror: false, metronomeBpm: 60 },
    });
    expect(eventsOf(net.posts, first)).toEqual([
      expect.objectContaining({ kind: 'navigate', to: 'settings' }),
      expect.objectContaining({ kind: 'navigate', to: 'lesson', id: 'u0-l1-staff' }),
    ]);

    // A setting the session does not describe leaves it running.
    await act(() => learnerStore.updateSettings({ digits: 'western' }));
    expect(recorder.id).toBe(second);

    await go('#/journey');
    tick();
    expect(net.posts.slice(2).map((p) => p.kind)).toEqual(['session', 'events']);
    expect(net.posts[2].payload).toMatchObject({ settings: { refA4: 442 } });
    expect(eventsOf(net.posts, second)).toEqual([expect.objectContaining({ kind: 'navigate', to: 'journey' })]);
    expect(root.querySelector('.sidebar')).not.toBeNull();
  });

  it.each([
    ['usageFrames', { usageFrames: true }],
    ['tuningId', { tuningId: 'arabic6' }],
    ['latencyMs', { latencyMs: 35 }],
    ['mirror', { mirror: true }],
    ['metronomeBpm', { metronomeBpm: 90 }],
  ])('a change of %s opens a new session', async (_name, change) => {
    learnerStore.updateSettings({ usageLog: true });
    const { recorder } = shellRecorder();
    await mount(<App engine={new FakeEngine()} usage={recorder} />);
    const first = recorder.id;
    await act(() => learnerStore.updateSettings(change));
    expect(recorder.id).not.toBe(first);
    expect(recorder.recording).toBe(true);
  });

  it('records nothing while the log is off, and stops with the shell', async () => {
    const { recorder, net, tick } = shellRecorder();
    await mount(<App engine={new FakeEngine()} usage={recorder} />);
    await go('#/settings');
    tick();
    expect(recorder.recording).toBe(false);
    expect(net.posts).toEqual([]);

    await act(() => learnerStore.updateSettings({ usageLog: true, usageFrames: true }));
    expect(recorder.recordingFrames).toBe(true);
    await go('#/progress');
    await cleanUp();
    expect(recorder.recording).toBe(false);
    expect(net.posts.map((p) => p.kind)).toEqual(['session', 'events']);
    expect(net.posts[0].payload).toMatchObject({ frames: true });
  });

  it('records a screen that fails to draw, its trace cut to 2000 characters', async () => {
    learnerStore.updateSettings({ usageLog: true });
    const { recorder, net } = shellRecorder();
    const root = await mount(<App engine={new FakeEngine()} usage={recorder} />);
    await go('#/exercise/broken');
    expect(root.querySelector('.screen-error')).not.toBeNull();
    recorder.stop();
    const failed = eventsOf(net.posts, net.posts[0].id).filter((e) => e.kind === 'render_error');
    expect(failed).toEqual([
      expect.objectContaining({ where: 'exercise', message: 'تعريف النغمات ناقص', componentStack: LONG_TRACE.slice(0, 2000) }),
    ]);
  });
});

describe('the render_error event', () => {
  it.each([
    ['the component trace when there is one', 'lesson', 'c'.repeat(3000), 'c'.repeat(2000)],
    ['a short trace as it is', 'tuner', 'in Tuner', 'in Tuner'],
    ['"unknown" without a screen name', undefined, 'in X', 'in X'],
  ])('keeps %s', (_label, where, trace, kept) => {
    const event = renderErrorEvent(where, new Error('bad'), { componentStack: trace });
    expect(event).toEqual({ where: where ?? 'unknown', message: 'bad', componentStack: kept });
  });
});

describe('where a session may record', () => {
  it.each([
    ['localhost', false, true],
    ['127.0.0.1', false, true],
    ['[::1]', false, true],
    ['ludra.example.org', false, false],
    ['192.168.1.20', false, false],
    ['ludra.example.org', true, true],
  ])('%s (development %s): %s', (hostname, development, allowed) => {
    expect(usageAllowed({ hostname }, development)).toBe(allowed);
  });

  it('a page that may not record opens no session, whatever the settings', async () => {
    learnerStore.updateSettings({ usageLog: true });
    const { recorder } = shellRecorder();
    const { useUsageSession } = await import('./session.ts');
    function Shell() {
      useUsageSession(recorder, false);
      return null;
    }
    await mount(<Shell />);
    expect(recorder.recording).toBe(false);
  });

  it('the header describes the page and the settings', () => {
    const meta = usageMeta(
      { ...DEFAULT_SETTINGS, refA4: 443, mirror: true },
      { platform: 'Linux x86_64', userAgent: 'UA', width: 900, height: 640, dpr: 2 },
    );
    expect(meta).toEqual({
      app: 'tavlo',
      platform: 'Linux x86_64',
      userAgent: 'UA',
      viewport: { w: 900, h: 640, dpr: 2 },
      settings: { refA4: 443, tuningId: 'arabic5', latencyMs: 0, mirror: true, metronomeBpm: 60 },
    });
  });
});
