import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { USAGE_FLUSH_MS, frameSize, newSessionId, type UsagePost, type UsageRecorder } from './recorder.ts';
import { settlePosts, testRecorder, type FakePicture } from './testing.ts';

const META = { app: 'tavlo', settings: { refA4: 440 } };
const picture = (width: number, height: number) => ({ width, height }) as FakePicture as unknown as CanvasImageSource;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-17T10:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
});

const kinds = (posts: readonly UsagePost[]) => posts.map((p) => p.kind);

describe('a session', () => {
  const firsts: [string, (r: UsageRecorder) => Promise<void>][] = [
    ['events flushed by the timer', async () => {
      vi.advanceTimersByTime(USAGE_FLUSH_MS);
    }],
    ['a take', async (r) => {
      r.take({ exerciseId: 'x' });
    }],
    ['a camera picture', async (r) => {
      r.frame(picture(640, 480), { audioT: 1 });
      await settlePosts();
    }],
    ['a stop that flushes', async (r) => {
      r.stop();
    }],
  ];
  it.each(firsts)('posts its header before anything else, once: %s', async (_label, act) => {
    const { recorder, net } = testRecorder();
    recorder.start(true, true, META);
    recorder.event('navigate', { to: 'journey' });
    await act(recorder);
    recorder.event('navigate', { to: 'settings' });
    recorder.take({ again: true });
    expect(net.posts[0]).toEqual({
      kind: 'session',
      id: recorder.id ?? net.posts[1].id,
      payload: { startedAt: '2026-12-17T10:00:00.000Z', frames: true, ...META },
    });
    expect(kinds(net.posts).filter((k) => k === 'session')).toHaveLength(1);
    expect(net.posts.every((p) => p.id === net.posts[0].id)).toBe(true);
    expect(net.requests.every((r) => r.url === '/__usage' && r.method === 'POST')).toBe(true);
    expect(net.requests.every((r) => r.headers['content-type'] === 'application/json')).toBe(true);
  });

  it('posts nothing, header included, while nothing happened', () => {
    const { recorder, net } = testRecorder();
    recorder.start(true, false, META);
    vi.advanceTimersByTime(10 * USAGE_FLUSH_MS);
    expect(net.posts).toEqual([]);
  });

  it('flushes its events every 2 s, stamped with whole milliseconds of page time', () => {
    const { recorder, net } = testRecorder();
    recorder.start(true, false, META);
    vi.advanceTimersByTime(250.4);
    recorder.event('navigate', { to: 'lesson', id: 'u0-l1' });
    // Every 2 s exactly.
    vi.advanceTimersByTime(2000 - 251);
    expect(net.posts).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(kinds(net.posts)).toEqual(['session', 'events']);
    expect(net.posts[1].payload).toEqual([{ t: 250, kind: 'navigate', to: 'lesson', id: 'u0-l1' }]);
    recorder.event('takeEnded', { usable: false });
    vi.advanceTimersByTime(2000);
    expect(kinds(net.posts)).toEqual(['session', 'events', 'events']);
    expect(net.posts[2].payload).toEqual([expect.objectContaining({ kind: 'takeEnded', usable: false })]);
  });

  it('posts at once when the queue grows past 200 events', () => {
    const { recorder, net } = testRecorder();
    recorder.start(true, false, META);
    for (let i = 0; i < 200; i++) recorder.event('tick', { i });
    expect(net.posts).toEqual([]);
    recorder.event('tick', { i: 200 });
    expect(kinds(net.posts)).toEqual(['session', 'events']);
    expect(net.posts[1].payload).toHaveLength(201);
    expect((net.posts[1].payload as { i: number }[]).map((e) => e.i)).toEqual([...Array(201).keys()]);
  });

  it('posts a take after the events queued before it', () => {
    const { recorder, net } = testRecorder();
    recorder.start(true, false, META);
    recorder.event('navigate', { to: 'exercise', id: 'e1' });
    recorder.take({ exerciseId: 'e1', score: 80 });
    expect(kinds(net.posts)).toEqual(['session', 'events', 'take']);
    expect(net.posts[2].payload).toEqual({ exerciseId: 'e1', score: 80 });
  });

  it('a new start ends the old session, flushed under its own id, and opens one with a new id', () => {
    const { recorder, net } = testRecorder();
    recorder.start(true, false, META);
    const first = recorder.id;
    recorder.event('navigate', { to: 'settings' });
    recorder.start(true, true, { ...META, settings: { refA4: 442 } });
    const second = recorder.id;
    expect(second).not.toBe(first);
    expect(net.posts.map((p) => [p.kind, p.id])).toEqual([
      ['session', first],
      ['events', first],
    ]);
    recorder.event('navigate', { to: 'journey' });
    vi.advanceTimersByTime(USAGE_FLUSH_MS);
    expect(net.posts.slice(2).map((p) => [p.kind, p.id])).toEqual([
      ['session', second],
      ['events', second],
    ]);
    expect(net.posts[2].payload).toMatchObject({ frames: true, settings: { refA4: 442 } });
    // Only the new session's timer is left.
    vi.advanceTimersByTime(10 * USAGE_FLUSH_MS);
    expect(net.posts).toHaveLength(4);
  });

  it('after stop, or a start that is not enabled, records nothing', () => {
    const { recorder, net } = testRecorder();
    recorder.start(true, true, META);
    recorder.event('navigate', { to: 'settings' });
    recorder.start(false, true, META);
    expect(kinds(net.posts)).toEqual(['session', 'events']);
    expect(recorder.recording).toBe(false);
    expect(recorder.state.value).toEqual({ recording: false, frames: false });
    recorder.event('navigate', { to: 'journey' });
    recorder.take({});
    recorder.frame(picture(640, 480));
    vi.advanceTimersByTime(10 * USAGE_FLUSH_MS);
    expect(net.posts).toHaveLength(2);
  });

  it('says whether it records, and whether pictures too', () => {
    const { recorder } = testRecorder();
    expect([recorder.recording, recorder.recordingFrames]).toEqual([false, false]);
    recorder.start(true, false, META);
    expect([recorder.recording, recorder.recordingFrames]).toEqual([true, false]);
    expect(recorder.state.value).toEqual({ recording: true, frames: false });
    recorder.start(true, true, META);
    expect(recorder.state.value).toEqual({ recording: true, frames: true });
    recorder.stop();
    expect(recorder.state.value).toEqual({ recording: false, frames: false });
  });
});

describe('camera pictures', () => {
  it('from a 30 frames-per-second camera, at most 2 a second, each at most 480 px wide', async () => {
    const { recorder, net } = testRecorder();
    recorder.start(true, true, META);
    for (let i = 0; i < 30 * 5; i++) {
      recorder.frame(picture(1280, 720), { audioT: i / 30 });
      await vi.advanceTimersByTimeAsync(1000 / 30);
    }
    const frames = net.posts.filter((p) => p.kind === 'frame').map((p) => p.payload as Record<string, unknown>);
    expect(frames.length).toBeGreaterThanOrEqual(9);
    expect(frames.length).toBeLessThanOrEqual(10);
    const times = frames.map((f) => f.t as number);
    for (let i = 1; i < times.length; i++) expect(times[i] - times[i - 1]).toBeGreaterThanOrEqual(500);
    for (const second of [0, 1000, 2000, 3000, 4000]) {
      expect(times.filter((t) => t >= second && t < second + 1000).length).toBeLessThanOrEqual(2);
    }
    expect(frames[0]).toEqual({ t: 0, w: 480, h: 270, jpeg: 'jpeg-480x270', audioT: 0 });
  });

  it.each([
    [1920, 1080, 480, 270],
    [640, 480, 480, 360],
    [480, 640, 480, 640],
    [320, 240, 320, 240],
    [1000, 1, 480, 1],
  ])('%ix%i is posted at %ix%i (never enlarged)', async (width, height, w, h) => {
    expect(frameSize(width, height)).toEqual({ w, h });
    const { recorder, net } = testRecorder();
    recorder.start(true, true, META);
    recorder.frame(picture(width, height));
    await settlePosts();
    expect(net.posts[1].payload).toMatchObject({ w, h, jpeg: `jpeg-${w}x${h}` });
  });

  it('are not kept by a session without pictures, nor one that ended while encoding', async () => {
    const { recorder, net } = testRecorder();
    recorder.start(true, false, META);
    recorder.frame(picture(640, 480));
    await settlePosts();
    expect(net.posts).toEqual([]);
    recorder.start(true, true, META);
    recorder.frame(picture(640, 480));
    recorder.stop();
    await settlePosts();
    expect(net.posts).toEqual([]);
  });

  it('a picture that cannot be encoded is skipped and does not stop the next', async () => {
    let fail = true;
    const { recorder, net } = testRecorder({
      encode: (_p, w, h) => (fail ? Promise.reject(new Error('tainted')) : Promise.resolve(`jpeg-${w}x${h}`)),
    });
    recorder.start(true, true, META);
    recorder.frame(picture(640, 480));
    await vi.advanceTimersByTimeAsync(600);
    fail = false;
    recorder.frame(picture(640, 480));
    await settlePosts();
    expect(kinds(net.posts)).toEqual(['session', 'frame']);
  });
});

describe('a failed post', () => {
  it.each(['reject', 'throw'] as const)('(%s) is ignored: nothing throws and later posts still go', async (how) => {
    const { recorder, net } = testRecorder();
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    try {
      net.failing = how;
      recorder.start(true, true, META);
      expect(() => {
        recorder.event('navigate', { to: 'journey' });
        recorder.take({ score: 1 });
        recorder.frame(picture(640, 480));
      }).not.toThrow();
      await settlePosts();
      expect(() => vi.advanceTimersByTime(USAGE_FLUSH_MS)).not.toThrow();
      net.failing = 'no';
      recorder.event('navigate', { to: 'settings' });
      recorder.stop();
      expect(kinds(net.posts)).toEqual(['session', 'events', 'take', 'frame', 'events']);
      expect(recorder.recording).toBe(false);
      await vi.advanceTimersByTimeAsync(0);
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off('unhandledRejection', unhandled);
    }
  });
});

describe('session ids', () => {
  it('are four base-36 chunks of up to six characters, at most 32 in all, and differ', () => {
    expect(newSessionId(() => 1 - 2 ** -40)).toBe('zzzzzz'.repeat(4));
    expect(newSessionId(() => 0)).toBe('0000');
    const ids = new Set(Array.from({ length: 50 }, () => newSessionId()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-z]{4,24}$/u);
  });
});
