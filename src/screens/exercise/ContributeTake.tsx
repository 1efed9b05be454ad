// The offer, after a graded attempt, to send that attempt's measurements. It
// is there only while the learner's tier and account allow takes; the record
// is built when the button is pressed, from the take the runner still holds.
import { useState } from 'preact/hooks';
import { useAccount } from '../../app/account.ts';
import { text } from '../../messages/index.ts';
import type { AccountSession } from '../../online/session.ts';
import { accountSession } from '../../online/service.ts';
import { telemetry as pageTelemetry, type TakeRecord, type Telemetry } from '../../telemetry/index.ts';
import './ContributeTake.css';

type Sending = 'ready' | 'sending' | 'sent' | 'failed';

export interface ContributeTakeProps {
  /** The record of the graded attempt, or null when it is no longer at hand. */
  build: () => TakeRecord | null;
  telemetry?: Telemetry;
  session?: AccountSession;
}

export function ContributeTake({ build, telemetry = pageTelemetry, session = accountSession }: ContributeTakeProps) {
  // Both are read so that a change of tier or of account redraws the offer.
  useAccount(session);
  void telemetry.tierSignal.value;
  const [state, setState] = useState<Sending>('ready');
  if (state !== 'sent' && !telemetry.canContribute()) return null;

  const send = async () => {
    const take = build();
    if (!take) {
      setState('failed');
      return;
    }
    setState('sending');
    setState((await telemetry.contribute(take)) ? 'sent' : 'failed');
  };

  return (
    <div class="notice contribute-take" data-testid="contribute-take">
      {state === 'sent' ? (
        <p role="status" data-testid="contribute-sent">{text('telemetry.contribute.sent')}</p>
      ) : (
        <button type="button" class="btn" data-testid="contribute-button" disabled={state === 'sending'} onClick={() => void send()}>
          {state === 'sending' ? text('telemetry.contribute.sending') : text('telemetry.contribute.button')}
        </button>
      )}
      {state === 'failed' && (
        <p class="contribute-take__failed" role="alert" data-testid="contribute-failed">
          {text('telemetry.contribute.failed')}
        </p>
      )}
      <p class="contribute-take__note">{text('telemetry.contribute.note')}</p>
    </div>
  );
}
