// The tools reachable from every screen: a metronome and the open strings of
// the oud as reference notes. Closed, the panel is a handle that pulses while
// its metronome runs.
import { useEffect, useRef, useState } from 'preact/hooks';
import { AUDIO_EVENTS, type AudioEngine } from '../engine/types.ts';
import { appText } from './texts.ts';
import { OUD_COURSES, TEMPO_RANGE, formatNumber } from '../music/index.ts';
import { learnerStore, useLearnerStore } from './learner.ts';
import './ToolsPanel.css';

export const TEMPO_STEP = 4;
export const REFERENCE_MILLIS = 900;

/** The tempo after a step of −4 or +4, kept within 40–208. */
export function steppedTempo(bpm: number, direction: -1 | 1): number {
  const from = Number.isFinite(bpm) ? bpm : TEMPO_RANGE.min;
  return Math.min(TEMPO_RANGE.max, Math.max(TEMPO_RANGE.min, from + direction * TEMPO_STEP));
}

export function ToolsPanel({ engine }: { engine: AudioEngine }) {
  const bpm = useLearnerStore().settings.metronomeBpm;
  const [open, setOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  // Read by the status listener and the clean-up, which outlive a render.
  const runningRef = useRef(false);
  const startSeq = useRef(0);

  const markRunning = (on: boolean) => {
    runningRef.current = on;
    setRunning(on);
  };

  const start = (tempo: number) => {
    const seq = ++startSeq.current;
    setMessage(null);
    markRunning(true);
    let started: Promise<void>;
    try {
      started = engine.startMetronome(tempo, 4, 0);
    } catch (error) {
      started = Promise.reject(error);
    }
    started.catch(() => {
      // A later start or a stop has taken over meanwhile: its state stands.
      if (seq !== startSeq.current) return;
      markRunning(false);
      setMessage(appText('tools.failed'));
    });
  };

  const stop = () => {
    startSeq.current++;
    markRunning(false);
    engine.stopMetronome().catch(() => {});
  };

  const changeTempo = (direction: -1 | 1) => {
    const next = steppedTempo(bpm, direction);
    if (next === bpm) return;
    learnerStore.updateSettings({ metronomeBpm: next });
    if (runningRef.current) start(next);
  };

  // While it runs, an engine that reports the metronome off with a message
  // has stopped it: say why and show it stopped.
  useEffect(
    () =>
      engine.subscribe(AUDIO_EVENTS.status, (status) => {
        if (!runningRef.current || status.metronome || !status.messageAr) return;
        startSeq.current++;
        markRunning(false);
        setMessage(status.messageAr);
      }),
    [engine],
  );

  // A metronome started here does not outlive the shell.
  useEffect(
    () => () => {
      if (runningRef.current) engine.stopMetronome().catch(() => {});
    },
    [engine],
  );

  // Opened, the panel takes the focus; Escape closes it from anywhere, and
  // the focus comes back to the handle it was opened from.
  const handleRef = useRef<HTMLButtonElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const toggled = useRef(false);
  useEffect(() => {
    if (!toggled.current) return;
    (open ? closeRef : handleRef).current?.focus();
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      setOpenBy(false);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);
  const setOpenBy = (on: boolean) => {
    toggled.current = true;
    setOpen(on);
  };

  if (!open) {
    return (
      <button
        ref={handleRef}
        type="button"
        class={`tools-handle${running ? ' tools-handle--pulse' : ''}`}
        title={appText('tools.open')}
        aria-label={appText('tools.open')}
        aria-expanded="false"
        onClick={() => setOpenBy(true)}
      >
        <svg viewBox="0 0 24 24" aria-hidden="true" width="22" height="22">
          <path d="M9 3 h6 l4 18 h-14 z" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round" />
          <path d="M12 17 l4 -11" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" />
        </svg>
      </button>
    );
  }

  return (
    <aside class="tools" aria-labelledby="tools-title">
      <div class="tools__head">
        <h2 id="tools-title" class="tools__title">
          {appText('tools.title')}
        </h2>
        <button ref={closeRef} type="button" class="btn btn--ghost" onClick={() => setOpenBy(false)}>
          {appText('tools.close')}
        </button>
      </div>

      <section class="tools__tool" aria-labelledby="tools-metronome">
        <h3 id="tools-metronome" class="tools__tool-title">
          {appText('tools.metronome')}
        </h3>
        <div class="tools__tempo">
          <button
            type="button"
            class="btn tools__step"
            disabled={bpm <= TEMPO_RANGE.min}
            onClick={() => changeTempo(-1)}
            aria-describedby="tools-metronome"
          >
            {appText('tools.slower')}
          </button>
          <output class="tools__bpm" aria-live="polite" aria-labelledby="tools-metronome">
            {formatNumber(bpm)}
          </output>
          <button
            type="button"
            class="btn tools__step"
            disabled={bpm >= TEMPO_RANGE.max}
            onClick={() => changeTempo(1)}
            aria-describedby="tools-metronome"
          >
            {appText('tools.faster')}
          </button>
          <button
            type="button"
            class={`btn${running ? '' : ' btn--primary'} tools__run`}
            onClick={() => (running ? stop() : start(bpm))}
          >
            {running ? appText('tools.stop') : appText('tools.start')}
          </button>
        </div>
        {message && (
          <p class="notice notice--warning tools__message" role="status">
            {message}
          </p>
        )}
      </section>

      <section class="tools__tool" aria-labelledby="tools-reference">
        <h3 id="tools-reference" class="tools__tool-title">
          {appText('tools.reference')}
        </h3>
        <div class="tools__strings">
          {OUD_COURSES.map((course) => (
            <button
              key={course.index}
              type="button"
              class="btn tools__string"
              onClick={() => engine.playTone(course.open, REFERENCE_MILLIS).catch(() => {})}
            >
              {course.nameAr}
            </button>
          ))}
        </div>
      </section>
    </aside>
  );
}
