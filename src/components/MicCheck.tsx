// The microphone check card: six seconds of listening, four numbers and the
// test that failed. Nothing is stored.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useGrants } from '../app/account.ts';
import { learnerStore } from '../app/learner.ts';
import {
  MIC_CHECK_SECONDS,
  MicCheck as Check,
  micVerdict,
  type MicCheckCommand,
  type MicFailingTest,
  type MicQuality,
} from '../calibration/micCheck.ts';
import { bridge } from '../engine/bridge.ts';
import { text } from '../messages/index.ts';
import { assistFailure, assistToken, readDiagnosis, type AssistFailure, type Diagnosis } from '../mirror/assist.ts';
import { formatFixed, roundHalfUp } from '../music/index.ts';
import type { AccountSession } from '../online/session.ts';
import { accountSession } from '../online/service.ts';
import { digits, t, useLatestStatus, useListeningRun, type CardEngine } from './CalibrationWizard.tsx';
import './MicCheck.css';

export interface MicCheckProps {
  /** The instrument the settings screen shows; the check itself does not depend on it. */
  instrumentId?: string;
  onDone?: () => void;
  engine?: CardEngine;
  store?: { getSettings(): { inputDevice: string | null } };
  now?: () => number;
  /** The signed-in account, for asking the service why a test failed; the page's own unless given. */
  session?: AccountSession;
}

const MINUS = '\u2212';
const signed = (n: number) => (n < 0 ? MINUS + digits(-n) : digits(n));

export function MicCheck(props: MicCheckProps) {
  const engine = props.engine ?? bridge;
  const store = props.store ?? learnerStore;
  const check = useMemo(() => new Check(), []);
  const [, redraw] = useState(0);
  const latestStatus = useLatestStatus(engine);
  const session = props.session ?? accountSession;
  const grants = useGrants(session);
  const live = useRef({ props, store });
  live.current = { props, store };

  const apply = (commands: MicCheckCommand[]) => {
    for (const command of commands) {
      if (command.kind === 'startListening') listen(live.current.store.getSettings().inputDevice);
      else void engine.stopListening().catch(() => undefined);
    }
    if (check.state.phase === 'done') live.current.props.onDone?.();
    redraw((n) => n + 1);
  };
  const listen = useListeningRun(engine, check, apply, props.now ?? (() => Date.now()));

  if (!engine.capabilities().listen) return null;
  const state = check.state;
  return (
    <section class="card mic-check" aria-labelledby="mic-check-title">
      <h2 id="mic-check-title" class="mic-check__title">{t('micCheck.title')}</h2>
      <p class="mic-check__note">{t('micCheck.note')}</p>
      {state.phase === 'idle' && <p>{t('micCheck.idle', { seconds: digits(MIC_CHECK_SECONDS) })}</p>}
      {state.phase === 'recording' ? (
        <p class="mic-check__count" aria-live="polite">
          {t('micCheck.countdown', { n: digits(state.secondsLeft) })}
        </p>
      ) : (
        <button type="button" class="btn btn--primary" data-testid="miccheck-start" onClick={() => apply(check.start(latestStatus.current))}>
          {state.phase === 'idle' ? t('micCheck.start') : t('micCheck.again')}
        </button>
      )}
      {state.phase === 'failed' && (
        <p class="notice notice--warning" role="alert" data-testid="miccheck-result">
          {state.messageAr}
        </p>
      )}
      {state.phase === 'done' && <MicResult quality={state.quality} session={grants.assist ? session : null} />}
    </section>
  );
}

/** `session` is given only when the account may ask the service why. */
function MicResult({ quality, session }: { quality: MicQuality; session: AccountSession | null }) {
  const verdict = micVerdict(quality);
  const percent = (share: number) => t('micCheck.value.percent', { n: digits(roundHalfUp(share * 100)) });
  const rows: Array<[string, string]> = [
    ['snr', quality.snrDb === null ? t('micCheck.value.unmeasured') : t('micCheck.value.db', { n: signed(roundHalfUp(quality.snrDb)) })],
    ['silent', percent(quality.silentShare)],
    ['dropout', percent(quality.dropoutRate)],
    ['conf', formatFixed(quality.medianConf, 2)],
  ];
  return (
    <div class="mic-check__result" data-testid="miccheck-result" data-failing={verdict.failing ?? 'none'}>
      <table class="mic-check__table">
        <tbody>
          {rows.map(([key, value]) => (
            <tr key={key}>
              <th scope="row">{t(`micCheck.row.${key}`)}</th>
              <td>{value}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class={verdict.failing ? 'notice notice--warning' : 'notice'} role={verdict.failing ? 'alert' : undefined}>
        {verdict.messageAr}
      </p>
      {verdict.noteAr && <p class="mic-check__note-missing">{verdict.noteAr}</p>}
      {verdict.failing && session && <MicAsk quality={quality} failing={verdict.failing} session={session} />}
    </div>
  );
}

export const MIC_CAUSES = ['tooQuiet', 'tooLoud', 'noisy', 'wrongDevice', 'unknown'] as const;
export type MicCause = (typeof MIC_CAUSES)[number];

type MicAskFailure = AssistFailure | 'unmeasured';
type MicAnswer = { ok: true; diagnosis: Diagnosis<MicCause> } | { ok: false; failure: MicAskFailure };

/** Only the four numbers leave the device, never the recording. */
async function askMic(session: AccountSession, quality: MicQuality, failing: MicFailingTest): Promise<MicAnswer> {
  const token = assistToken(session.accounts.token());
  if (!token) return { ok: false, failure: 'notGranted' };
  if (quality.snrDb === null) return { ok: false, failure: 'unmeasured' };
  const { snrDb, dropoutRate, medianConf, silentShare } = quality;
  const result = await session.accounts.client.callService<{ diagnosis?: unknown }>('assist_mic', {
    token: token.raw,
    source: 'song',
    failing,
    quality: { snrDb, dropoutRate, medianConf, silentShare },
  });
  if (!result.ok) return { ok: false, failure: assistFailure(result.failure) };
  const value = result.value as { diagnosis?: unknown } | null;
  return { ok: true, diagnosis: readDiagnosis(typeof value === 'object' && value !== null ? value.diagnosis : undefined, MIC_CAUSES) };
}

const askText = (key: string, params?: Record<string, string>) => text(`assist.mic.${key}`, params);

function MicAsk({ quality, failing, session }: { quality: MicQuality; failing: MicFailingTest; session: AccountSession }) {
  const [asking, setAsking] = useState(false);
  const [answer, setAnswer] = useState<MicAnswer | null>(null);
  const mounted = useRef(true);
  const busy = useRef(false);
  useEffect(() => () => void (mounted.current = false), []);
  const press = async () => {
    // A second press before the page has redrawn must not send a second question.
    if (busy.current) return;
    busy.current = true;
    setAsking(true);
    setAnswer(null);
    const got = await askMic(session, quality, failing);
    busy.current = false;
    if (!mounted.current) return;
    setAsking(false);
    setAnswer(got);
  };
  return (
    <div class="mic-check__ask" aria-live="polite">
      <button
        type="button"
        class="btn"
        data-testid="miccheck-why"
        disabled={quality.snrDb === null || asking || answer?.ok === true}
        onClick={() => void press()}
      >
        {asking ? askText('asking') : askText('ask')}
      </button>
      {answer?.ok === true && (
        <div class="mic-check__answer" data-testid="miccheck-answer" data-cause={answer.diagnosis.cause}>
          <p>{askText(`cause.${answer.diagnosis.cause}`)}</p>
          {answer.diagnosis.sawAr && <p class="mic-check__saw">{askText('saw', { saw: answer.diagnosis.sawAr })}</p>}
        </div>
      )}
      {answer?.ok === false && (
        <p class="notice notice--warning" role="alert" data-testid="miccheck-ask-failure" data-failure={answer.failure}>
          {askText(`failure.${answer.failure}`)}
        </p>
      )}
    </div>
  );
}
