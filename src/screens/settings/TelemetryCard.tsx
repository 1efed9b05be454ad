// The telemetry card: what may leave the device, and the learner's choice of
// it. The channel opens per account; without the grant the card only says
// that nothing leaves.
import { useGrants } from '../../app/account.ts';
import { useLearnerStore } from '../../app/learner.ts';
import { text } from '../../messages/index.ts';
import { formatNumber } from '../../music/index.ts';
import type { AccountSession } from '../../online/session.ts';
import { accountSession } from '../../online/service.ts';
import { NEVER_SENT, TELEMETRY_TIERS, telemetry as pageTelemetry, type Telemetry } from '../../telemetry/index.ts';
import './TelemetryCard.css';

const NEVER_SHOWN = ['audio', 'camera', 'melodies', 'device'] as const;

export interface TelemetryCardProps {
  session?: AccountSession;
  telemetry?: Telemetry;
}

export function TelemetryCard({ session = accountSession, telemetry = pageTelemetry }: TelemetryCardProps) {
  const granted = useGrants(session).telemetry;
  const { digits } = useLearnerStore().settings;
  // Reading the signal redraws the card when the tier changes.
  const tier = telemetry.tierSignal.value;
  return (
    <section class="card settings__card telemetry-card" aria-labelledby="settings-telemetry" data-testid="settings-telemetry" data-granted={granted}>
      <h2 id="settings-telemetry" class="settings__title">{text('telemetry.card.title')}</h2>
      {granted ? (
        <>
          <p class="settings__note">{text('telemetry.card.note')}</p>
          <div class="telemetry-card__tiers" role="radiogroup" aria-labelledby="settings-telemetry">
            {TELEMETRY_TIERS.map((option) => (
              <label key={option} class={`telemetry-card__tier${option === tier ? ' telemetry-card__tier--on' : ''}`}>
                <input
                  type="radio"
                  name="telemetry-tier"
                  value={option}
                  data-testid={`telemetry-tier-${option}`}
                  checked={option === tier}
                  onChange={() => telemetry.setTier(option)}
                />
                <span class="telemetry-card__label">{text(`telemetry.card.tier.${option}.label`)}</span>
                <span class="telemetry-card__explain">{text(`telemetry.card.tier.${option}.explain`)}</span>
              </label>
            ))}
          </div>
          {tier === 'contribute' && (
            <p class="notice notice--warning settings__warning" data-testid="telemetry-why">
              {text('telemetry.card.why')}
            </p>
          )}
          <p class="settings__text">{text('telemetry.card.neverHead')}</p>
          <ul class="telemetry-card__never" data-testid="telemetry-never">
            {NEVER_SHOWN.map((item) => (
              <li key={item}>{text(`telemetry.card.never.${item}`)}</li>
            ))}
          </ul>
          <p class="settings__note" data-testid="telemetry-in-code">
            {text('telemetry.card.inCode', { n: formatNumber(NEVER_SENT.length, digits) })}
          </p>
        </>
      ) : (
        <>
          <p class="settings__note">{text('telemetry.card.channel')}</p>
          <p class="settings__granted">{text('telemetry.card.nothingLeaves')}</p>
          <p class="settings__text">{text('telemetry.card.notGranted')}</p>
        </>
      )}
    </section>
  );
}
