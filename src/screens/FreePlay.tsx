// Free play: the learner plays anything and the screen names each note, how
// far it is from the grid, its register and where it lies on the instrument.
// Only practice time is kept.
import { useEffect, useMemo } from 'preact/hooks';
import { learnerStore, useEffectiveInstrument, useLearnerStore } from '../app/learner.ts';
import { InstrumentDiagram } from '../components/Fingerboard.tsx';
import { Needle } from '../components/Hud.tsx';
import { bridge } from '../engine/bridge.ts';
import { PracticeTimer } from '../store/index.ts';
import { freePlayModeOf, freePlayReading, freePlayUnavailableReason, freeplayText } from './freeplay/logic.ts';
import { useListening } from './tuner/listening.ts';
import { UnavailableCard, type ListeningScreenProps } from './Tuner.tsx';
import './screen.css';
import './FreePlay.css';

export function FreePlayScreen({ navigate, engine = bridge }: ListeningScreenProps) {
  const capabilities = useMemo(() => engine.capabilities(), [engine]);
  const instrument = useEffectiveInstrument(capabilities);
  const { settings } = useLearnerStore();
  const mode = freePlayModeOf(instrument);
  const listen = useListening(engine, settings.inputDevice);
  const timer = useMemo(() => new PracticeTimer(learnerStore), []);

  useEffect(() => timer.setActive(listen.listening && mode === 'play'), [listen.listening, mode]);
  useEffect(() => () => timer.dispose(), [timer]);

  if (mode !== 'play') {
    return (
      <UnavailableCard
        featureAr={freeplayText('freeplay.title')}
        instrument={instrument}
        reasonAr={freePlayUnavailableReason(instrument) ?? ''}
        notMeasured={mode === 'unmeasured'}
        onOtherInstrument={mode === 'unsupported' ? () => navigate({ name: 'settings' }) : undefined}
      />
    );
  }

  const reading = freePlayReading(listen.frame, settings.refA4, instrument);
  return (
    <section class="screen freeplay" aria-labelledby="freeplay-head">
      <header class="screen__head">
        <h1 id="freeplay-head" class="screen__title">
          {freeplayText('freeplay.title')}
        </h1>
        <p class="screen__subtitle">{freeplayText('freeplay.subtitle')}</p>
        {!capabilities.listen && <p class="notice notice--warning">{freeplayText('freeplay.noEngine')}</p>}
      </header>
      {listen.error && (
        <p class="notice notice--warning" role="alert">
          {listen.error}
        </p>
      )}

      <div class="freeplay__body">
        <div class="card live-panel freeplay__panel" aria-live="polite">
          {reading ? (
            <div class="live-panel__reading">
              <p class="live-panel__note" data-testid="freeplay-note">
                {reading.nameAr}
              </p>
              <Needle cents={reading.cents} />
              <p class="live-panel__cents">{reading.detailAr}</p>
              {reading.place && <p class="freeplay__place">{reading.place.text}</p>}
            </div>
          ) : (
            <p class="live-panel__listening" data-testid="freeplay-note">
              {freeplayText(listen.listening ? 'freeplay.hearingNothing' : 'freeplay.micOff')}
            </p>
          )}
        </div>
        {instrument.layout !== 'none' && (
          <div class="card freeplay__diagram">
            <InstrumentDiagram instrument={instrument} marks={reading?.place ? [reading.place.mark] : []} showLabels />
          </div>
        )}
      </div>

      <button
        type="button"
        class="btn btn--primary freeplay__start"
        data-testid="freeplay-start"
        disabled={!capabilities.listen && !listen.listening}
        onClick={listen.toggle}
      >
        {freeplayText(listen.listening ? 'freeplay.stop' : 'freeplay.start')}
      </button>
    </section>
  );
}
