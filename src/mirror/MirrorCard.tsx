// The mirror: the learner's camera picture, flipped like a looking-glass, with
// the hand skeletons over it; a close-up that follows one hand; the framing
// line and the checklist before playing; and, during a take, small pictures
// kept so that any graded note can be watched again. The card owns the
// camera: it opens only when the learner asks, and closes when asked or when
// the card goes away. While a development usage session records, the card
// says so, and hands the recorder its frames and the ends of takes.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { ExerciseResult } from '../assessment/grading.ts';
import { useGrants } from '../app/account.ts';
import { learnerStore, useLearnerStore } from '../app/learner.ts';
import type { OnsetEvent } from '../engine/types.ts';
import { text } from '../messages/index.ts';
import type { Instrument } from '../music/index.ts';
import { usageRecorder } from '../usage/page.ts';
import type { UsageRecorder } from '../usage/recorder.ts';
import { useUsageState } from '../usage/session.ts';
import {
  CloseupFollower,
  canStepReach,
  closeupTarget,
  shownHand,
  stepReach,
  type HandRole,
} from './closeup.ts';
import { DOCKED_WIDTH_PX, canStepSize, dockFractions, dockPlace, startsDrag, stepSize, type Place } from './dock.ts';
import { drawCloseup, drawMirror } from './draw.ts';
import { checkText, checklistTitle, disclaimerText, handNames, mirrorCapabilities, startingText, unavailableText } from './framing.ts';
import type { MirrorNotes } from './fusion.ts';
import { MirrorPipeline, type MirrorDisplay } from './pipeline.ts';
import { ReplayBuffer, encodeReplayPicture, type ReplayFrame } from './replay.ts';
import { TakeWatcher } from './session.ts';
import { SetupAssist } from './SetupAssist.tsx';
import { defaultTrackerFactory, type MirrorTracker, type TrackerFactory } from './trackerSeam.ts';
import type { HandFrame, TrackerStatus } from './types.ts';
import { usageFrameFields } from './usageFrame.ts';
import './MirrorCard.css';

export type { MirrorTracker, TrackerFactory } from './trackerSeam.ts';

export interface MirrorCardProps {
  /** The instrument played: it decides whether hands are named and what the camera may judge. */
  instrument: Pick<Instrument, 'id' | 'excitation' | 'layout'>;
  /** A take is being listened to. */
  recording?: boolean;
  /** The count-in before a take. */
  preRoll?: boolean;
  /** The attacks heard in the current take so far. */
  getOnsets?: () => readonly OnsetEvent[];
  /** The graded result of the take just ended, if any. */
  getResult?: () => ExerciseResult | null;
  /** What the camera made of a take; called once when `recording` turns off. */
  onNotes?: (notes: MirrorNotes) => void;
  /** The camera sees playing and the microphone hears nothing, 8 s into a take. */
  onDeafness?: () => void;
  /** The take's pictures, handed over when `recording` turns off (just before `onNotes`). */
  onFilmed?: (frames: ReplayFrame[]) => void;
  /** Floating over the page; uncontrolled when not given. */
  docked?: boolean;
  onDockedChange?: (docked: boolean) => void;
  /** Builds the camera and hand tracker; the page's own unless given (tests pass a fake). */
  makeTracker?: TrackerFactory;
  /** The development usage recorder; the page's own unless given. */
  usage?: UsageRecorder;
}

const COPY_MS = 250;
const IDLE: TrackerStatus = { kind: 'idle' };

const t = (key: string, params?: Record<string, string | number>) => text(`mirror.view.${key}`, params);

export function MirrorCard(props: MirrorCardProps) {
  const { settings } = useLearnerStore();
  const grants = useGrants();
  const live = useRef(props);
  live.current = props;
  const usage = props.usage ?? usageRecorder;
  const recorded = useUsageState(usage);

  const { excitation, layout } = props.instrument;
  const capabilities = useMemo(() => mirrorCapabilities({ excitation, layout }), [excitation, layout]);
  const names = capabilities.roles ? handNames(capabilities) : null;
  const watcher = useMemo(
    () =>
      new TakeWatcher({
        capabilities,
        getOnsets: () => live.current.getOnsets?.() ?? [],
        getResult: () => live.current.getResult?.() ?? null,
        onNotes: (notes) => live.current.onNotes?.(notes),
        onDeafness: () => live.current.onDeafness?.(),
        usage: {
          recording: () => usage.recording,
          event: (name, fields) => usage.event(name, fields),
        },
      }),
    [capabilities, usage],
  );
  const pipeline = useMemo(() => new MirrorPipeline(capabilities, watcher), [capabilities, watcher]);
  const follower = useMemo(() => new CloseupFollower(), []);
  const replay = useRef(new ReplayBuffer());
  // Raised at each take's start and end, so a picture still being encoded lands in no other take.
  const filming = useRef(0);

  const tracker = useRef<MirrorTracker | null>(null);
  const [status, setStatus] = useState<TrackerStatus>(IDLE);
  const [display, setDisplay] = useState<MirrorDisplay>(() => pipeline.display());
  const [role, setRole] = useState<HandRole>('fretting');
  const [ownDocked, setOwnDocked] = useState(false);
  const docked = props.docked ?? ownDocked;
  const running = status.kind === 'running';

  const mirrorCanvas = useRef<HTMLCanvasElement>(null);
  const closeCanvas = useRef<HTMLCanvasElement>(null);
  const reach = useRef(settings.zoomReach);
  reach.current = settings.zoomReach;
  const shownRole = useRef(role);
  shownRole.current = role;

  // ——— The take: the runner's flags drive the watcher and the replay pictures ———
  const phase = useRef({ recording: false, preRoll: false });
  const recording = Boolean(props.recording);
  const preRoll = Boolean(props.preRoll);
  useEffect(() => {
    const was = phase.current;
    const now = { recording, preRoll };
    phase.current = now;
    if (!was.recording && now.recording) {
      filming.current++;
      replay.current.clear();
    }
    if (was.recording && !now.recording) {
      filming.current++;
      live.current.onFilmed?.(replay.current.take());
    }
    watcher.setPhase(now);
  }, [recording, preRoll, watcher]);

  useEffect(() => watcher.setCamera(running), [running, watcher]);

  // ——— The camera ———
  const onFrame = (frame: HandFrame) => {
    const current = tracker.current;
    const video = current?.element ?? null;
    if (video && mirrorCanvas.current) drawMirror(mirrorCanvas.current, video, frame.hands);
    pipeline.frame(frame, () => current?.sampleLuminance() ?? null, performance.now());
    if (video && usage.recordingFrames) {
      const seen = { rolesKnown: pipeline.display().rolesKnown, framing: pipeline.framingState(), quality: pipeline.quality() };
      usage.frame(video, usageFrameFields(frame, seen));
    }
    // Notes are replayed by their time on the audio clock; a picture on the
    // page's clock (before the first pitch frames) could never be found, and
    // its far larger time would push every later picture out of the buffer.
    if (phase.current.recording && frame.synced && video && replay.current.claim(frame.t)) {
      const take = filming.current;
      void encodeReplayPicture(video).then((image) => {
        if (image && take === filming.current) replay.current.add({ t: frame.t, image });
      });
    }
  };
  const frameTo = useRef(onFrame);
  frameTo.current = onFrame;

  const forget = () => {
    pipeline.reset();
    follower.reset();
    setDisplay(pipeline.display());
  };

  const start = async () => {
    if (tracker.current) return;
    const made: MirrorTracker = (props.makeTracker ?? defaultTrackerFactory)({
      onFrame: (frame) => {
        if (tracker.current === made) frameTo.current(frame);
      },
      onStatus: (next) => {
        if (tracker.current !== made) return;
        if (next.kind === 'unavailable') {
          // A camera that went away while running: drop this tracker, so the next press starts afresh.
          tracker.current = null;
          forget();
        }
        setStatus(next);
      },
    });
    tracker.current = made;
    setStatus({ kind: 'starting' });
    const reached = await made.start();
    if (tracker.current !== made) return;
    if (reached.kind === 'unavailable') {
      tracker.current = null;
      forget();
    }
    setStatus(reached);
  };

  const stop = () => {
    const current = tracker.current;
    tracker.current = null;
    current?.stop();
    forget();
    setStatus(IDLE);
  };

  // The camera never outlives the card.
  useEffect(
    () => () => {
      const current = tracker.current;
      tracker.current = null;
      current?.stop();
    },
    [],
  );

  // The framing line and the checklist are copied to the screen a few times a second.
  useEffect(() => {
    if (!running) return;
    const copy = () => setDisplay(pipeline.display());
    copy();
    const handle = setInterval(copy, COPY_MS);
    return () => clearInterval(handle);
  }, [running, pipeline]);

  // ——— The close-up, on the display's own frames ———
  const zoomShown = settings.zoomShown;
  useEffect(() => {
    if (!running || !zoomShown || typeof requestAnimationFrame !== 'function') return;
    let handle = 0;
    const font = () => (closeCanvas.current ? getComputedStyle(closeCanvas.current).fontFamily : '') || 'sans-serif';
    const bandWords = (band: 'searching' | 'lost' | 'unnamed') => t(`closeup.${band}`);
    const step = (nowMs: number) => {
      const now = nowMs / 1000;
      const hand = shownHand(pipeline.closeup(), shownRole.current);
      // An instrument whose hands are never named has no "which one" to doubt.
      const named = hand ? hand.named || !capabilities.roles : true;
      follower.step(hand ? { target: closeupTarget(hand.frame, reach.current), named } : null, now);
      const canvas = closeCanvas.current;
      if (canvas) {
        drawCloseup(canvas, {
          video: tracker.current?.element ?? null,
          view: follower.view,
          live: !follower.lost(now),
          band: follower.band(now),
          words: bandWords,
          font: font(),
        });
      }
      handle = requestAnimationFrame(step);
    };
    handle = requestAnimationFrame(step);
    return () => cancelAnimationFrame(handle);
  }, [running, zoomShown, pipeline, follower, capabilities]);

  // ——— Docking ———
  const card = useRef<HTMLElement>(null);
  const head = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Place | null>(null);
  const drag = useRef<{ id: number; dx: number; dy: number } | null>(null);
  const size = settings.mirrorSize;
  const fractions = { dockX: settings.dockX, dockY: settings.dockY };
  const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });
  const cardBox = () => {
    const box = card.current?.getBoundingClientRect();
    return { width: box?.width ?? 0, height: box?.height ?? 0 };
  };
  useEffect(() => {
    if (!docked) {
      setPlace(null);
      return;
    }
    const settle = () => {
      if (!drag.current) setPlace(dockPlace(fractions, viewport(), cardBox()));
    };
    settle();
    window.addEventListener('resize', settle);
    // The card grows and shrinks as its lines change: keep its far edge where it was.
    const watch = typeof ResizeObserver === 'function' && card.current ? new ResizeObserver(settle) : null;
    if (watch && card.current) watch.observe(card.current);
    return () => {
      window.removeEventListener('resize', settle);
      watch?.disconnect();
    };
  }, [docked, settings.dockX, settings.dockY, size, running, status.kind]);

  const onPointerDown = (event: PointerEvent) => {
    if (!docked || !head.current || !startsDrag(event.target, head.current) || !card.current) return;
    const box = card.current.getBoundingClientRect();
    drag.current = { id: event.pointerId, dx: event.clientX - box.left, dy: event.clientY - box.top };
    head.current.setPointerCapture?.(event.pointerId);
    event.preventDefault();
  };
  const onPointerMove = (event: PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== event.pointerId) return;
    setPlace({ left: event.clientX - d.dx, top: event.clientY - d.dy });
  };
  const onPointerUp = (event: PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== event.pointerId) return;
    drag.current = null;
    const dropped = { left: event.clientX - d.dx, top: event.clientY - d.dy };
    const stored = dockFractions(dropped, viewport(), cardBox());
    learnerStore.updateSettings(stored);
    setPlace(dockPlace(stored, viewport(), cardBox()));
  };

  const setDocked = (next: boolean) => {
    if (props.docked === undefined) setOwnDocked(next);
    props.onDockedChange?.(next);
  };

  // ——— Drawing ———
  const note = recorded.frames
    ? text('usage.mirrorNote.frames')
    : recorded.recording
      ? text('usage.mirrorNote.numbers')
      : grants.assist
        ? t('note.assist')
        : t('note.plain');
  const inTake = recording || preRoll;
  const style: Record<string, string> = { '--mirror-size': String(size) };
  if (docked) {
    style.width = `${Math.round(size * DOCKED_WIDTH_PX)}px`;
    if (place) {
      style.left = `${place.left}px`;
      style.top = `${place.top}px`;
    } else {
      style.visibility = 'hidden';
    }
  }

  return (
    <section
      ref={card}
      class={`card mirror-card${docked ? ' mirror-card--docked' : ''}`}
      style={style}
      aria-labelledby="mirror-card-title"
      data-testid="mirror-card"
      data-status={status.kind}
      data-frames={pipeline.framesSeen}
      data-frame-t={pipeline.lastT}
      data-fps={pipeline.lastFps.toFixed(1)}
    >
      <div
        ref={head}
        class="mirror-card__head"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => (drag.current = null)}
      >
        <h2 id="mirror-card-title" class="mirror-card__title">
          {t('title')}
        </h2>
        <div class="mirror-card__actions">
          {running && (
            <>
              <button
                type="button"
                class="btn btn--ghost mirror-card__icon"
                aria-label={t('smaller')}
                title={t('smaller')}
                disabled={!canStepSize(size, -1)}
                onClick={() => learnerStore.updateSettings({ mirrorSize: stepSize(size, -1) })}
              >
                −
              </button>
              <button
                type="button"
                class="btn btn--ghost mirror-card__icon"
                aria-label={t('bigger')}
                title={t('bigger')}
                disabled={!canStepSize(size, 1)}
                onClick={() => learnerStore.updateSettings({ mirrorSize: stepSize(size, 1) })}
              >
                +
              </button>
            </>
          )}
          {/* The way back from the corner stays even when the camera is off. */}
          {(running || docked) && (
            <button
              type="button"
              class="btn btn--ghost mirror-card__icon"
              aria-label={t(docked ? 'undock' : 'dock')}
              title={t(docked ? 'undock' : 'dock')}
              aria-pressed={docked}
              onClick={() => setDocked(!docked)}
            >
              {docked ? '⤢' : '⤡'}
            </button>
          )}
          <button
            type="button"
            class={`btn mirror-card__toggle${running ? '' : ' btn--primary'}`}
            data-testid="mirror-toggle"
            onClick={() => (tracker.current ? stop() : void start())}
          >
            {tracker.current || running ? t('stop') : t('start')}
          </button>
        </div>
      </div>
      {!docked && <p class="mirror-card__note">{note}</p>}

      {status.kind === 'idle' && <p class="mirror-card__idle">{t('idle')}</p>}
      {status.kind === 'starting' && (
        <p class="mirror-card__starting" aria-live="polite">
          {startingText()}
        </p>
      )}
      {status.kind === 'unavailable' && (
        <p class="notice notice--warning mirror-card__unavailable" role="alert">
          {unavailableText(status.reason)}
        </p>
      )}
      {running && (
        <div class="mirror-card__body">
          <canvas ref={mirrorCanvas} class="mirror-card__mirror" role="img" aria-label={t('mirrorLabel')} />
          {settings.zoomShown ? (
            <div class="mirror-card__closeup">
              <div class="mirror-card__closeup-head">
                <span class="mirror-card__closeup-title">
                  {names ? t('closeup.head', { hand: names[role] }) : t('closeup.headPlain')}
                </span>
                <span class="mirror-card__closeup-actions">
                  <button
                    type="button"
                    class="btn btn--ghost mirror-card__icon"
                    aria-label={t('closeup.down')}
                    title={t('closeup.down')}
                    disabled={!canStepReach(settings.zoomReach, -1)}
                    onClick={() => learnerStore.updateSettings({ zoomReach: stepReach(settings.zoomReach, -1) })}
                  >
                    −
                  </button>
                  <button
                    type="button"
                    class="btn btn--ghost mirror-card__icon"
                    aria-label={t('closeup.up')}
                    title={t('closeup.up')}
                    disabled={!canStepReach(settings.zoomReach, 1)}
                    onClick={() => learnerStore.updateSettings({ zoomReach: stepReach(settings.zoomReach, 1) })}
                  >
                    +
                  </button>
                  <button
                    type="button"
                    class="btn btn--ghost mirror-card__swap"
                    onClick={() => setRole((r) => (r === 'fretting' ? 'picking' : 'fretting'))}
                  >
                    {t('closeup.swap')}
                  </button>
                  <button
                    type="button"
                    class="btn btn--ghost mirror-card__icon"
                    aria-label={t('closeup.hide')}
                    title={t('closeup.hide')}
                    onClick={() => learnerStore.updateSettings({ zoomShown: false })}
                  >
                    ×
                  </button>
                </span>
              </div>
              <canvas ref={closeCanvas} class="mirror-card__closeup-canvas" aria-hidden="true" />
            </div>
          ) : (
            <button type="button" class="btn mirror-card__show-closeup" onClick={() => learnerStore.updateSettings({ zoomShown: true })}>
              {t('closeup.show')}
            </button>
          )}
          {!inTake && !docked && (
            <div class="mirror-card__checklist" data-testid="mirror-checklist">
              <p class="mirror-card__checklist-title">{checklistTitle()}</p>
              <ul class="mirror-card__checks">
                {display.checks.map((check) => {
                  const { text: label, fix } = checkText(check.id);
                  return (
                    <li key={check.id} class={`mirror-card__check${check.ok ? ' mirror-card__check--ok' : ''}`}>
                      <span class="mirror-card__check-mark" aria-hidden="true">
                        {check.ok ? '✓' : '•'}
                      </span>
                      <span>
                        {label}
                        {!check.ok && <span class="mirror-card__check-fix">{` — ${fix}`}</span>}
                      </span>
                    </li>
                  );
                })}
              </ul>
              <p class="mirror-card__disclaimer">{disclaimerText()}</p>
              <SetupAssist
                granted={grants.assist}
                failing={display.failing}
                quality={display.quality}
                video={() => tracker.current?.element ?? null}
                instrument={props.instrument.id}
              />
            </div>
          )}
          <p class="mirror-card__status" aria-live="polite" data-testid="mirror-status">
            <span class={`mirror-card__framing${display.framing.ok ? ' mirror-card__framing--ok' : ''}`}>
              {`${display.framing.mark} ${display.framing.text}`}
            </span>
            <span class="mirror-card__hands">{display.hands}</span>
          </p>
        </div>
      )}
    </section>
  );
}
