// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { render } from 'preact';
import { buttonByText, cleanUp, click, mount, settle } from '../app/testDom.ts';
import { instrumentById } from '../music/index.ts';
import type { MirrorNotes } from './fusion.ts';
import * as replayModule from './replay.ts';
import { MirrorCard, type MirrorCardProps, type MirrorTracker, type TrackerFactory } from './MirrorCard.tsx';
import type { MirrorTrackerOptions } from './trackerSeam.ts';
import { handAt } from './testHands.ts';
import type { HandFrame, TrackerStatus } from './types.ts';

afterEach(async () => {
  await cleanUp();
  vi.restoreAllMocks();
});

const OUD = instrumentById('oud');

/** A camera track as far as stopping it goes. */
class FakeTrack {
  readyState: 'live' | 'ended' = 'live';
  stop() {
    this.readyState = 'ended';
  }
}

/** A tracker whose start the test settles, holding one camera track while running. */
class FakeTracker implements MirrorTracker {
  status: TrackerStatus = { kind: 'idle' };
  element: HTMLVideoElement | null = null;
  track: FakeTrack | null = null;
  private settleStart: ((status: TrackerStatus) => void) | null = null;
  constructor(readonly options: MirrorTrackerOptions) {}

  start(): Promise<TrackerStatus> {
    this.status = { kind: 'starting' };
    return new Promise((resolve) => (this.settleStart = resolve));
  }

  /** Ends the start as the real tracker would: running with a live track, or unavailable; quietly idle when stopped meanwhile. */
  finish(status: TrackerStatus) {
    if (this.status.kind === 'idle') {
      this.settleStart?.(this.status);
      return;
    }
    if (status.kind === 'running') this.track = new FakeTrack();
    this.status = status;
    this.settleStart?.(status);
  }

  stop() {
    this.track?.stop();
    if (this.status.kind === 'starting' || this.status.kind === 'running') this.status = { kind: 'idle' };
  }

  sampleLuminance() {
    return 0.5;
  }
}

function fakeCamera() {
  const made: FakeTracker[] = [];
  const factory: TrackerFactory = (options) => {
    const tracker = new FakeTracker(options);
    made.push(tracker);
    return tracker;
  };
  return { made, factory };
}

const toggle = (el: HTMLElement) => el.querySelector<HTMLButtonElement>('[data-testid="mirror-toggle"]')!;

async function running(props: Partial<MirrorCardProps> = {}) {
  const camera = fakeCamera();
  const root = document.createElement('div');
  document.body.append(root);
  const draw = async (more: Partial<MirrorCardProps> = {}) => {
    await act(() => {
      render(<MirrorCard instrument={OUD} makeTracker={camera.factory} {...props} {...more} />, root);
    });
  };
  await draw();
  await click(toggle(root));
  await act(async () => camera.made[0].finish({ kind: 'running', deviceLabel: 'الكاميرا' }));
  return { root, camera, draw, unmount: () => act(() => render(null, root)) };
}

describe('the mirror card', () => {
  it('says what it does and opens no camera until asked', async () => {
    const { made, factory } = fakeCamera();
    const el = await mount(<MirrorCard instrument={OUD} makeTracker={factory} />);
    expect(el.querySelector('h2')?.textContent).toBe('المرآة');
    expect(el.textContent).toContain('الصورة لا تغادر جهازك ولا تُحفَظ');
    expect(el.textContent).toContain('تعرض يديك أثناء العزف. الصورة تُعالَج على جهازك ولا تغادره أبداً.');
    expect(toggle(el).textContent).toBe('شغّل الكاميرا');
    expect(made).toEqual([]);
  });

  it('shows the camera opening, and the reason when it cannot be used; the next press starts afresh', async () => {
    const { made, factory } = fakeCamera();
    const el = await mount(<MirrorCard instrument={OUD} makeTracker={factory} />);
    await click(toggle(el));
    expect(el.textContent).toContain('جارٍ فتح الكاميرا…');
    expect(toggle(el).textContent).toBe('أوقف الكاميرا');
    await act(async () => made[0].finish({ kind: 'unavailable', reason: 'denied' }));
    expect(el.querySelector('[role="alert"]')?.textContent).toBe('لم تُسمح الكاميرا — اسمح بها من إعدادات النظام ثم أعد المحاولة');
    expect(toggle(el).textContent).toBe('شغّل الكاميرا');
    await click(toggle(el));
    expect(made).toHaveLength(2);
    expect(el.textContent).toContain('جارٍ فتح الكاميرا…');
  });

  it('ends the camera track on "أوقف الكاميرا" and when the card goes away', async () => {
    const { root, camera, unmount } = await running();
    expect(root.querySelector('canvas.mirror-card__mirror')).not.toBeNull();
    expect(root.textContent).toContain('يد الزند عن قرب');
    expect(root.textContent).toContain('اضبط وضعك قبل أن تبدأ');
    expect(toggle(root).textContent).toBe('أوقف الكاميرا');
    await click(toggle(root));
    expect(camera.made[0].track?.readyState).toBe('ended');
    expect(root.textContent).toContain('تعرض يديك أثناء العزف');
    expect(root.querySelector('canvas')).toBeNull();

    await click(toggle(root));
    await act(async () => camera.made[1].finish({ kind: 'running', deviceLabel: 'الكاميرا' }));
    expect(camera.made[1].track?.readyState).toBe('live');
    await unmount();
    expect(camera.made[1].track?.readyState).toBe('ended');
  });

  it('stops while the camera is still opening leaves nothing open', async () => {
    const { made, factory } = fakeCamera();
    const el = await mount(<MirrorCard instrument={OUD} makeTracker={factory} />);
    await click(toggle(el));
    await click(toggle(el));
    await act(async () => made[0].finish({ kind: 'running', deviceLabel: 'x' }));
    expect(made[0].status.kind).toBe('idle');
    expect(made[0].track).toBeNull();
    expect(el.textContent).toContain('تعرض يديك أثناء العزف');
  });

  it('hides the checklist during a take and hands over its pictures, then its notes, when the take ends', async () => {
    const order: string[] = [];
    const notes: MirrorNotes[] = [];
    const { root, camera, draw } = await running({
      onFilmed: () => order.push('filmed'),
      onNotes: (n) => {
        order.push('notes');
        notes.push(n);
      },
    });
    await draw({ preRoll: true });
    expect(root.querySelector('[data-testid="mirror-checklist"]')).toBeNull();
    await draw({ recording: true });
    const hand = handAt({ cx: 0.4, cy: 0.5, width: 0.1 });
    const frame = (t: number): HandFrame => ({ t, synced: true, fps: 30, hands: [hand] });
    await act(() => {
      for (let i = 0; i < 10; i++) camera.made[0].options.onFrame(frame(i / 30));
    });
    await draw({ recording: false });
    expect(order).toEqual(['filmed', 'notes']);
    // The camera ran, but ten frames never warm the framing: too little to judge.
    expect(notes[0]).toMatchObject({ attempted: true, usable: false });
    expect(root.querySelector('[data-testid="mirror-checklist"]')).not.toBeNull();
  });

  it("films only pictures on the audio clock, so the take's first frames on the page clock push none out", async () => {
    vi.spyOn(replayModule, 'encodeReplayPicture').mockResolvedValue('jpeg');
    const filmed: replayModule.ReplayFrame[][] = [];
    const { camera, draw } = await running({ onFilmed: (frames) => filmed.push(frames) });
    camera.made[0].element = document.createElement('video');
    await draw({ recording: true });
    const hand = handAt({ cx: 0.4, cy: 0.5, width: 0.1 });
    await act(async () => {
      // Before the first pitch frames, times are the page's (20 minutes in); then the audio clock's.
      for (let i = 0; i < 6; i++) camera.made[0].options.onFrame({ t: 1200 + i / 10, synced: false, fps: 10, hands: [hand] });
      for (let i = 0; i < 6; i++) camera.made[0].options.onFrame({ t: 2 + i / 10, synced: true, fps: 10, hands: [hand] });
      await Promise.resolve();
    });
    await settle();
    await draw({ recording: false });
    expect(filmed).toHaveLength(1);
    expect(filmed[0].map((f) => Math.round(f.t * 10) / 10)).toEqual([2, 2.1, 2.2, 2.3, 2.4, 2.5]);
  });

  it('steps its size and close-up reach through the settings, disabled at the ends', async () => {
    const { root } = await running();
    const smaller = root.querySelector<HTMLButtonElement>('[aria-label="صغّر المرآة"]')!;
    await click(smaller);
    expect(smaller.disabled).toBe(true);
    expect(root.querySelector<HTMLElement>('[data-testid="mirror-card"]')?.style.getPropertyValue('--mirror-size')).toBe('0.22');
    const up = root.querySelector<HTMLButtonElement>('[aria-label="ارفع النظر نحو الأصابع"]')!;
    for (let i = 0; i < 8; i++) await click(up);
    expect(up.disabled).toBe(true);
    await click(buttonByText(root, 'بدّل اليد'));
    expect(root.textContent).toContain('يد الريشة عن قرب');
    await click(root.querySelector('[aria-label="أخفِ التقريب"]'));
    expect(buttonByText(root, 'أظهر التقريب')).toBeDefined();
  });

  it('docks in the corner without its note or checklist, and comes back', async () => {
    const { root } = await running();
    await click(root.querySelector('[aria-label="صغّر المرآة إلى الزاوية"]'));
    await settle();
    const card = root.querySelector<HTMLElement>('[data-testid="mirror-card"]')!;
    expect(card.classList.contains('mirror-card--docked')).toBe(true);
    expect(card.style.width).toBe(`${Math.round(0.31 * 900)}px`);
    expect(root.textContent).not.toContain('الصورة لا تغادر جهازك');
    expect(root.querySelector('[data-testid="mirror-checklist"]')).toBeNull();
    await click(root.querySelector('[aria-label="أعد المرآة إلى مكانها"]'));
    expect(card.classList.contains('mirror-card--docked')).toBe(false);
  });
});
