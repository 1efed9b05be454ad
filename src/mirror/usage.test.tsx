// @vitest-environment happy-dom
// The mirror and the development usage log: its note while a session
// records, the pictures with their fields, and the end of each take.
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { render } from 'preact';
import { cleanUp, click, settle } from '../app/testDom.ts';
import { instrumentById } from '../music/index.ts';
import type { UsagePost } from '../usage/recorder.ts';
import { testRecorder } from '../usage/testing.ts';
import { MirrorCard, type MirrorCardProps } from './MirrorCard.tsx';
import type { MirrorTracker, MirrorTrackerOptions } from './trackerSeam.ts';
import { handAt } from './testHands.ts';
import type { HandFrame, TrackerStatus } from './types.ts';
import { usageFrameFields } from './usageFrame.ts';

afterEach(cleanUp);

const OUD = instrumentById('oud');
const NOTE_NUMBERS = 'التسجيل التشخيصي يعمل — تُحفَظ الأرقام على قرصك';
const NOTE_FRAMES = 'التسجيل التشخيصي يعمل — تُحفَظ الأرقام وصور من الكاميرا على قرصك';
const META = { app: 'tavlo' };

/** A camera that runs at once, with a video element of its own. */
class RunningCamera implements MirrorTracker {
  status: TrackerStatus = { kind: 'idle' };
  element: HTMLVideoElement | null = null;
  constructor(readonly options: MirrorTrackerOptions) {}
  start(): Promise<TrackerStatus> {
    this.status = { kind: 'running', deviceLabel: 'cam' };
    this.element = document.createElement('video');
    return Promise.resolve(this.status);
  }
  stop() {
    this.status = { kind: 'idle' };
  }
  sampleLuminance() {
    return 0.5;
  }
}

/** A recorder on a clock the test moves, seeing every picture as 1280 × 720. */
function clockedRecorder() {
  const clock = { ms: 0 };
  const made = testRecorder({ pageMs: () => clock.ms, sizeOf: () => ({ width: 1280, height: 720 }) });
  return { ...made, clock };
}

async function card(props: Partial<MirrorCardProps>) {
  const cameras: RunningCamera[] = [];
  const root = document.createElement('div');
  document.body.append(root);
  const draw = async (more: Partial<MirrorCardProps> = {}) => {
    await act(() => {
      render(
        <MirrorCard
          instrument={OUD}
          makeTracker={(options) => {
            const camera = new RunningCamera(options);
            cameras.push(camera);
            return camera;
          }}
          {...props}
          {...more}
        />,
        root,
      );
    });
  };
  await draw();
  const note = () => root.querySelector('.mirror-card__note')?.textContent;
  const start = async () => {
    await click(root.querySelector('[data-testid="mirror-toggle"]'));
    await settle();
  };
  const unmount = () => act(() => render(null, root));
  return { root, draw, note, start, cameras, unmount };
}

const fretting = handAt({ cx: 0.3123456, cy: 0.5, width: 0.1, score: 0.93 });
const picking = handAt({ cx: 0.7, cy: 0.55, width: 0.11, score: 0.88 });

describe('the mirror while a usage session records', () => {
  it('says that numbers, or numbers and pictures, are kept on disk, and goes back when the session ends', async () => {
    const { recorder } = testRecorder();
    const { note } = await card({ usage: recorder });
    expect(note()).toBe('الصورة لا تغادر جهازك ولا تُحفَظ');
    await act(() => recorder.start(true, false, META));
    expect(note()).toBe(NOTE_NUMBERS);
    await act(() => recorder.start(true, true, META));
    expect(note()).toBe(NOTE_FRAMES);
    await act(() => recorder.stop());
    expect(note()).toBe('الصورة لا تغادر جهازك ولا تُحفَظ');
  });

  it('posts at most 2 pictures a second from a 30 frames-per-second camera, each with the frame’s fields', async () => {
    const { recorder, net, clock } = clockedRecorder();
    recorder.start(true, true, META);
    const { start, cameras } = await card({ usage: recorder });
    await start();
    await act(() => {
      for (let i = 0; i < 60; i++) {
        clock.ms = (i * 1000) / 30;
        cameras[0].options.onFrame({ t: 3 + i / 30, synced: true, fps: 29.6, hands: [fretting, picking] });
      }
    });
    await settle();
    const frames = net.posts.filter((p) => p.kind === 'frame').map((p) => p.payload as Record<string, unknown>);
    expect(frames.map((f) => f.t)).toEqual([0, 500, 1000, 1500]);
    expect(frames.every((f) => f.w === 480 && f.h === 270)).toBe(true);
    const first = frames[0];
    expect(first).toMatchObject({ audioT: 3, synced: true, fps: 30, framing: 'warming', rolesKnown: expect.any(Boolean) });
    const hands = first.hands as { score: number; lm: Record<string, [number, number]> }[];
    expect(hands.map((h) => h.score)).toEqual([0.93, 0.88]);
    expect(Object.keys(hands[0].lm)).toEqual(['WRIST', 'INDEX_MCP', 'MIDDLE_MCP', 'RING_MCP', 'PINKY_MCP']);
    for (const [x, y] of Object.values(hands[0].lm)) {
      expect(Math.round(x * 1e4) / 1e4).toBe(x);
      expect(Math.round(y * 1e4) / 1e4).toBe(y);
    }
    expect(hands[0].lm.WRIST[0]).toBeCloseTo(fretting.landmarks[0].x, 4);
  });

  it('posts no pictures from a session that keeps only numbers', async () => {
    const { recorder, net, clock } = clockedRecorder();
    recorder.start(true, false, META);
    const { start, cameras } = await card({ usage: recorder });
    await start();
    await act(() => {
      for (let i = 0; i < 30; i++) {
        clock.ms = i * 100;
        cameras[0].options.onFrame({ t: i / 10, synced: true, fps: 10, hands: [fretting] });
      }
    });
    await settle();
    recorder.stop();
    expect(net.posts.filter((p) => p.kind === 'frame')).toEqual([]);
  });

  it('records the end of each take', async () => {
    const { recorder, net } = testRecorder();
    recorder.start(true, false, META);
    const { draw, start, cameras } = await card({ usage: recorder, getOnsets: () => [{ t: 3.1, strength: 1 }] });
    await start();
    await draw({ recording: true });
    await act(() => {
      for (let i = 0; i < 10; i++) cameras[0].options.onFrame({ t: 3 + i / 30, synced: true, fps: 29.6, hands: [fretting, picking] });
    });
    await draw({ recording: false });
    recorder.stop();
    const events = net.posts.filter((p: UsagePost) => p.kind === 'events').flatMap((p) => p.payload as Record<string, unknown>[]);
    expect(events).toEqual([
      expect.objectContaining({ kind: 'takeEnded', usable: false, fps: 30, onsets: 1, clockSynced: true }),
    ]);
    expect(events[0]).toHaveProperty('strokes');
    expect(events[0]).toHaveProperty('fretting');
  });
});

describe('a picture’s fields', () => {
  it('round the quality to 3 decimals and the rates to whole frames', () => {
    const fields = usageFrameFields(
      { t: 1.5, synced: false, fps: 14.6, hands: [] },
      { rolesKnown: false, framing: 'tooDark', quality: { detectionRate: 0.66666, handScale: 0.12345, luminance: 0.0004, fps: 14.4 } },
    );
    expect(fields).toEqual({
      audioT: 1.5,
      synced: false,
      fps: 15,
      rolesKnown: false,
      framing: 'tooDark',
      quality: { detectionRate: 0.667, handScale: 0.123, luminance: 0, fps: 14 },
      hands: [],
    });
  });
});
