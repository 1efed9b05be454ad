// Before a singer's first sung exercise: the two measurements that make the
// exercise theirs, offered together as one step — the range, which moves the
// exercise into their voice, and the calibration, which opens grading. Each
// part stays on screen, with its outcome, until the learner leaves.
import { useState } from 'preact/hooks';
import { CalibrationWizard } from '../../components/CalibrationWizard.tsx';
import type { AudioEngine } from '../../engine/types.ts';
import { singerText } from './singerTexts.ts';
import { VoiceRangeCard } from './VoiceRangeCard.tsx';
import '../Settings.css';

export interface SingerSetupProps {
  engine: AudioEngine;
  instrumentId: string;
  /** No range is stored for the current reference pitch. */
  rangeNeeded: boolean;
  /** The voice's detector values are measured, so takes are graded. */
  measured: boolean;
  /** False while another offer of the calibration is on screen (after an ungraded take). */
  calibrate?: boolean;
}

export function SingerSetup({ engine, instrumentId, rangeNeeded, measured, calibrate = true }: SingerSetupProps) {
  // What was missing when the exercise opened stays offered, so its outcome can be read.
  const [askedRange] = useState(rangeNeeded);
  const [askedCalibration] = useState(!measured);
  // A calibration finished here keeps its result table on screen.
  const [calibratedHere, setCalibratedHere] = useState(false);
  const showRange = askedRange || rangeNeeded;
  const wizard = calibratedHere || (!measured && calibrate);
  const showCalibration = (askedCalibration || !measured) && (wizard || measured);
  if (!showRange && !showCalibration) return null;
  const both = showRange && showCalibration;
  return (
    <section class="card singer-setup" aria-labelledby="singer-setup-title" data-testid="singer-setup">
      <h2 id="singer-setup-title" class="settings__title">
        {singerText('singer.setup.title')}
      </h2>
      {both && <p class="settings__note">{singerText('singer.setup.note')}</p>}
      {showRange && (
        <div class="singer-setup__part">
          {both && <h3 class="settings__subtitle">{singerText('singer.setup.range')}</h3>}
          {rangeNeeded ? <VoiceRangeCard engine={engine} /> : <p class="singer-setup__done">{singerText('singer.setup.rangeDone')}</p>}
        </div>
      )}
      {showCalibration && (
        <div class="singer-setup__part">
          {both && <h3 class="settings__subtitle">{singerText('singer.setup.calibration')}</h3>}
          {measured && <p class="singer-setup__done">{singerText('singer.setup.calibrationDone')}</p>}
          {wizard && <CalibrationWizard instrumentId={instrumentId} engine={engine} onDone={() => setCalibratedHere(true)} />}
        </div>
      )}
    </section>
  );
}
