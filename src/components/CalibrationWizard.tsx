// The calibration card: drives the listening for the wizard's run and stores
// the measured profile under the instrument.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { learnerStore } from '../app/learner.ts';
import { CalibrationWizard as Wizard, failureTexts, type WizardCommand } from '../calibration/wizard.ts';
import { bridge, listenFailureMessage } from '../engine/bridge.ts';
import { AUDIO_EVENTS, type AudioEngine, type EngineStatus, type OnsetEvent, type PitchFrame } from '../engine/types.ts';
import { calibrationStatus, formatFixed, instrumentById, toArabicIndicDigits, type MeasuredAudioProfile } from '../music/index.ts';
import { text } from '../messages/index.ts';
import { calibrationTexts } from '../messages/calibration.ts';
import './CalibrationWizard.css';

export const t = (key: string, params?: Record<string, string | number>) => text(key, params, calibrationTexts);
export const digits = (n: number | string) => toArabicIndicDigits(n);

/** The engine as the cards use it; the bridge also knows the latest status. */
export type CardEngine = AudioEngine & { latestStatus?(): EngineStatus | null };

/** The settings the cards read and write. */
export interface CardStore {
  getSettings(): { refA4: number; inputDevice: string | null; measuredAudio: Readonly<Record<string, MeasuredAudioProfile>> };
  updateSettings(changes: { measuredAudio: Record<string, MeasuredAudioProfile> }): void;
}

export interface CalibrationWizardProps {
  instrumentId: string;
  onDone?: () => void;
  engine?: CardEngine;
  store?: CardStore;
  /** Milliseconds of the clock the countdown runs on. */
  now?: () => number;
}

/** The clock's step: fine enough that a count never shows late by more than a tenth. */
export const CARD_TICK_MS = 100;

/** Keeps the latest engine status, for a run to note at its start. */
export function useLatestStatus(engine: CardEngine) {
  const latest = useRef<EngineStatus | null>(engine.latestStatus?.() ?? null);
  useEffect(() => engine.subscribe(AUDIO_EVENTS.status, (s) => (latest.current = s)), [engine]);
  return latest;
}

/** What a card's run offers the listening wiring. */
export interface ListeningMachine<C> {
  readonly running: boolean;
  listening(answer: { ok: boolean; messageAr: string | null }, nowMs: number): C[];
  frame(frame: PitchFrame): void;
  onset?(onset: OnsetEvent): void;
  status(status: EngineStatus): C[];
  tick(nowMs: number): C[];
  stop(): C[];
}

/**
 * Wires a card's run to the engine: frames, onsets and statuses go to the
 * machine, a clock ticks it, and leaving the screen ends the run and stops
 * listening. Returns how to start listening for the run.
 */
export function useListeningRun<C>(
  engine: CardEngine,
  machine: ListeningMachine<C>,
  apply: (commands: C[]) => void,
  now: () => number,
): (device: string | null) => void {
  const run = useRef(0);
  const live = useRef({ engine, apply, now });
  live.current = { engine, apply, now };

  useEffect(() => {
    const offs = [engine.subscribe(AUDIO_EVENTS.pitch, (f) => machine.frame(f))];
    if (machine.onset) offs.push(engine.subscribe(AUDIO_EVENTS.onset, (o) => machine.onset?.(o)));
    offs.push(engine.subscribe(AUDIO_EVENTS.status, (s) => live.current.apply(machine.status(s))));
    const timer = setInterval(() => {
      if (machine.running) live.current.apply(machine.tick(live.current.now()));
    }, CARD_TICK_MS);
    return () => {
      offs.forEach((off) => off());
      clearInterval(timer);
      run.current++;
      // Leaving the screen stops listening.
      if (machine.stop().length > 0) void engine.stopListening();
    };
  }, [engine, machine]);

  return (device) => {
    const { engine: e } = live.current;
    const mine = ++run.current;
    e.startListening(device)
      .catch((error: unknown) => ({ ok: false, messageAr: listenFailureMessage(error) }))
      .then((answer) => {
        if (mine !== run.current || !machine.running) {
          // The run ended while listening started: do not leave the microphone on,
          // unless a newer run is using it.
          if (answer.ok && !machine.running) void e.stopListening();
          return;
        }
        live.current.apply(machine.listening(answer, live.current.now()));
      });
  };
}

export function CalibrationWizard(props: CalibrationWizardProps) {
  const engine = props.engine ?? bridge;
  const store = props.store ?? learnerStore;
  const now = props.now ?? (() => Date.now());
  const instrument = instrumentById(props.instrumentId);
  const wizard = useMemo(() => new Wizard(instrument), [instrument]);
  const [, redraw] = useState(0);
  const [hadResult, setHadResult] = useState(false);
  const latestStatus = useLatestStatus(engine);
  const live = useRef({ props, store, now });
  live.current = { props, store, now };

  const apply = (commands: WizardCommand[]) => {
    const { store: s, props: p, now: clock } = live.current;
    for (const command of commands) {
      if (command.kind === 'startListening') {
        listen(s.getSettings().inputDevice);
      } else if (command.kind === 'stopListening') {
        void engine.stopListening().catch(() => undefined).then(() => {
          if (wizard.state.phase !== 'measuring') return;
          const settings = s.getSettings();
          apply(wizard.measure({ refA4: settings.refA4, device: settings.inputDevice ?? null, at: new Date(clock()).toISOString() }));
        });
      } else {
        const old = s.getSettings().measuredAudio ?? {};
        s.updateSettings({ measuredAudio: { ...old, [p.instrumentId]: command.profile } });
        p.onDone?.();
      }
    }
    const phase = wizard.state.phase;
    if (phase === 'done' || phase === 'refused') setHadResult(true);
    redraw((n) => n + 1);
  };
  const listen = useListeningRun(engine, wizard, apply, now);

  if (!engine.capabilities().listen) return null;
  const status = calibrationStatus(props.instrumentId, store.getSettings(), now());
  const unusedLine =
    status.kind === 'otherReference'
      ? t('calibration.otherReference', { measured: digits(status.measuredAt), now: digits(status.now) })
      : status.kind === 'otherDevice'
        ? t('calibration.otherDevice')
        : null;
  const state = wizard.state;
  const steps = wizard.steps;
  const shown = state.phase === 'recording' ? state.stepIndex : state.phase === 'gap' ? Math.min(state.stepIndex + 1, steps.length - 1) : 0;
  const step = steps[shown];
  const secondsLeft = state.phase === 'recording' ? state.secondsLeft : step.seconds;

  return (
    <section class="card calibration" aria-labelledby="calibration-title">
      <h2 id="calibration-title" class="calibration__title">{t('calibration.title')}</h2>
      <p class="calibration__note">{t('calibration.note', { name: instrument.theNameAr })}</p>
      {(state.phase === 'idle' || state.phase === 'done' || state.phase === 'refused') && (
        <>
          {state.phase === 'idle' && (
            <>
              {/* A profile kept for other conditions is not applied; say why the instrument still counts as unmeasured. */}
              {unusedLine && <p class="notice notice--warning" data-testid="calibration-unused">{unusedLine}</p>}
              <p class="calibration__intro">{t('calibration.intro')}</p>
              <ol class="calibration__steps">
                {steps.map((s) => (
                  <li key={s.key}>{`${s.titleAr} — ${s.requestAr}`}</li>
                ))}
              </ol>
            </>
          )}
          {state.phase === 'done' && <CalibrationResultView wizard={state} timingHonest={state.result.timingHonest} />}
          {state.phase === 'refused' && (
            <div class="notice notice--warning calibration__refusal" role="alert" data-testid="calibration-result">
              <p>{digits(state.messageAr)}</p>
              {state.detailAr && <p class="calibration__detail">{digits(state.detailAr)}</p>}
            </div>
          )}
          <button type="button" class="btn btn--primary" data-testid="calibration-start" onClick={() => apply(wizard.start(latestStatus.current))}>
            {hadResult ? t('calibration.again') : t('calibration.start')}
          </button>
        </>
      )}
      {(state.phase === 'starting' || state.phase === 'recording' || state.phase === 'gap') && (
        <div class="calibration__step" data-testid="calibration-next" aria-live="polite">
          <p class="calibration__count">{`${step.titleAr} — ${digits(secondsLeft)}`}</p>
          <p class="calibration__request">{step.requestAr}</p>
          <p class="calibration__progress">{t('calibration.stepOf', { n: digits(shown + 1), count: digits(steps.length) })}</p>
          <button type="button" class="btn" onClick={() => apply(wizard.stop())}>
            {t('calibration.stop')}
          </button>
        </div>
      )}
      {state.phase === 'measuring' && <p class="calibration__measuring" aria-live="polite">{t('calibration.measuring')}</p>}
    </section>
  );
}

function CalibrationResultView({ wizard, timingHonest }: { wizard: Extract<Wizard['state'], { phase: 'done' }>; timingHonest: boolean }) {
  const r = wizard.result;
  const rows: Array<[string, string]> = [
    ['room', formatFixed(r.evidence.roomConf, 2)],
    ['sound', formatFixed(r.evidence.soundingConf, 2)],
    ['spread', t('calibration.value.cents', { n: digits(r.evidence.spreadCents) })],
    ['tolerance', t('calibration.value.tolerance', { n: digits(r.segmentToleranceCents) })],
    ['minNote', t('calibration.value.seconds', { n: formatFixed(r.minNoteSeconds, 2) })],
    ['range', t('calibration.value.range', { min: digits(Math.round(r.minF0Hz)), max: digits(Math.round(r.maxF0Hz)) })],
    ['timing', timingHonest ? t('calibration.value.timingHonest') : t('calibration.value.timingNot')],
  ];
  return (
    <div class="calibration__result" data-testid="calibration-result">
      <p class="notice">{t('calibration.done')}</p>
      <table class="calibration__table">
        <tbody>
          {rows.map(([key, value]) => (
            <tr key={key}>
              <th scope="row">{t(`calibration.row.${key}`)}</th>
              <td>{value}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
