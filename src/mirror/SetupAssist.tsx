// The assist under the mirror's setup checklist: once the same check has
// failed for a while, the learner may ask why, and one reduced picture goes to
// the service. It draws nothing while there is nothing to ask about.
import { useEffect, useRef, useState } from 'preact/hooks';
import { text } from '../messages/index.ts';
import { serviceClient } from '../online/service.ts';
import type { AccountToken } from '../online/types.ts';
import {
  FailingCheckClock,
  askSetup,
  assistState,
  nextAssistChange,
  questionCounters,
  type AssistQuality,
  type Diagnosis,
  type FrameSource,
  type ServiceCaller,
  type SetupAssistFailure,
} from './assist.ts';
import './SetupAssist.css';

/** The service client as the assist needs it: its calls, and the stored token read at the moment of asking. */
export type AssistClient = ServiceCaller & { readonly tokens: { read(): AccountToken | null } };

export interface SetupAssistProps {
  /** Whether the signed-in account holds the assist grant now. */
  granted: boolean;
  /** The id of the first failing setup check, or null when every check passes. */
  failing: string | null;
  /** The framing window's current quality; read when the learner asks. */
  quality: AssistQuality;
  /** The camera's video element (or a getter for it); its current picture is what is sent. */
  video: FrameSource | null | (() => FrameSource | null);
  /** The current instrument id. */
  instrument: string;
  /** The page's service client unless given (tests pass one over a fake fetch and storage). */
  client?: AssistClient;
  /** Milliseconds on one steady clock; Date.now unless given. */
  now?: () => number;
  /** Reduces the picture; the page's canvas unless given. */
  capture?: (video: FrameSource | null) => string | null;
}

type Outcome = { kind: 'asking' } | { kind: 'answer'; diagnosis: Diagnosis } | { kind: 'failure'; failure: SetupAssistFailure };

const t = (key: string, params?: Record<string, string | number>) => text(`assist.setup.${key}`, params);

export function SetupAssist(props: SetupAssistProps) {
  const now = props.now ?? Date.now;
  const clock = useRef(new FailingCheckClock());
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [wakes, redraw] = useState(0);
  const live = useRef(props);
  live.current = props;
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const at = now();
  const failing = clock.current.update(props.failing, at);
  const counters = questionCounters();
  const state = assistState({ granted: props.granted, failing, now: at, counters });
  const wakeAt = nextAssistChange({ granted: props.granted, failing, now: at, counters });

  // The wait and the gap end with time alone: draw again when they do (and again, should the timer come early).
  useEffect(() => {
    if (wakeAt === null) return undefined;
    const handle = setTimeout(() => redraw((n) => n + 1), Math.max(0, wakeAt - now()));
    return () => clearTimeout(handle);
  }, [wakeAt, wakes]);

  const asking = outcome?.kind === 'asking';
  const ask = async () => {
    const p = live.current;
    const moment = (p.now ?? Date.now)();
    const current = clock.current.update(p.failing, moment);
    if (asking || !current || assistState({ granted: p.granted, failing: current, now: moment }) !== 'ready') return;
    setOutcome({ kind: 'asking' });
    const client = p.client ?? serviceClient;
    const answer = await askSetup({
      client,
      token: client.tokens.read(),
      instrument: p.instrument,
      failing: current.id,
      quality: p.quality,
      video: typeof p.video === 'function' ? p.video() : p.video,
      now: p.now,
      capture: p.capture,
    });
    if (!mounted.current) return;
    setOutcome(answer.ok ? { kind: 'answer', diagnosis: answer.diagnosis } : { kind: 'failure', failure: answer.failure });
  };

  if (state === 'unconfigured' || state === 'settled') return null;
  if (state === 'waiting' && counters.asked === 0 && outcome === null) return null;

  return (
    <section class="setup-assist" data-testid="setup-assist" data-state={state} aria-live="polite">
      {outcome?.kind === 'answer' && (
        <div class="setup-assist__answer" data-testid="setup-assist-answer" data-cause={outcome.diagnosis.cause}>
          <p class="setup-assist__advice">{t(`cause.${outcome.diagnosis.cause}`)}</p>
          {outcome.diagnosis.sawAr && <p class="setup-assist__saw">{t('saw', { saw: outcome.diagnosis.sawAr })}</p>}
          <p class="setup-assist__scope">{t('scope')}</p>
        </div>
      )}
      {outcome?.kind === 'failure' && (
        <p class="notice notice--warning setup-assist__failure" role="alert" data-testid="setup-assist-failure" data-failure={outcome.failure}>
          {t(`failure.${outcome.failure}`)}
        </p>
      )}
      <div class="setup-assist__foot">
        <button type="button" class="btn" data-testid="setup-assist-ask" disabled={asking || state !== 'ready'} onClick={() => void ask()}>
          {asking ? t('asking') : t('ask')}
        </button>
        <p class="setup-assist__note">{state === 'spent' ? t('spent') : t('willSend')}</p>
      </div>
    </section>
  );
}
