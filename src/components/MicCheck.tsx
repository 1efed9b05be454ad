// The microphone check card: six seconds of listening, four numbers and the
// test that failed. Nothing is stored.
import { useMemo, useRef, useState } from 'preact/hooks';
import { learnerStore } from '../app/learner.ts';
import { MIC_CHECK_SECONDS, MicCheck as Check, micVerdict, type MicCheckCommand, type MicQuality } from '../calibration/micCheck.ts';
import { bridge } from '../engine/bridge.ts';
import { formatFixed, roundHalfUp } from '../music/index.ts';
import { digits, t, useLatestStatus, useListeningRun, type CardEngine } from './CalibrationWizard.tsx';
import './MicCheck.css';

export interface MicCheckProps {
  /** The instrument the settings screen shows; the check itself does not depend on it. */
  instrumentId?: string;
  onDone?: () => void;
  engine?: CardEngine;
  store?: { getSettings(): { inputDevice: string | null } };
  now?: () => number;
}

const MINUS = '\u2212';
const signed = (n: number) => (n < 0 ? MINUS + digits(-n) : digits(n));

export function MicCheck(props: MicCheckProps) {
  const engine = props.engine ?? bridge;
  const store = props.store ?? learnerStore;
  const check = useMemo(() => new Check(), []);
  const [, redraw] = useState(0);
  const latestStatus = useLatestStatus(engine);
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
      {state.phase === 'done' && <MicResult quality={state.quality} />}
    </section>
  );
}

function MicResult({ quality }: { quality: MicQuality }) {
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
    </div>
  );
}
