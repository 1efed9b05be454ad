// Free play: the learner plays anything and the screen names each note, how
// far it is from the grid, its register and where it lies on the instrument.
// Only practice time is kept.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { learnerStore, useEffectiveInstrument, useLearnerStore } from '../app/learner.ts';
import { InstrumentDiagram, type DiagramMark } from '../components/Fingerboard.tsx';
import { MirrorCard, type TrackerFactory } from '../mirror/MirrorCard.tsx';
import { Needle } from '../components/Hud.tsx';
import { bridge } from '../engine/bridge.ts';
import { AUDIO_EVENTS } from '../engine/types.ts';
import { toArabicIndicDigits, type Instrument } from '../music/index.ts';
import { PracticeTimer } from '../store/index.ts';
import { freePlayModeOf, freePlayReading, freePlayUnavailableReason, freeplayText, type FreePlayReading } from './freeplay/logic.ts';
import { EMPTY_TRAIL, stepTrail, type Trail } from './freeplay/trail.ts';
import { useListening } from './tuner/listening.ts';
import { UnavailableCard, type ListeningScreenProps } from './Tuner.tsx';
import './screen.css';
import './FreePlay.css';

export interface FreePlayScreenProps extends ListeningScreenProps {
  /** The mirror's camera tracker; the page's own unless given. */
  makeTracker?: TrackerFactory;
}

export function FreePlayScreen({ navigate, engine = bridge, makeTracker }: FreePlayScreenProps) {
  const capabilities = useMemo(() => engine.capabilities(), [engine]);
  const instrument = useEffectiveInstrument(capabilities);
  const { settings } = useLearnerStore();
  const mode = freePlayModeOf(instrument);
  const listen = useListening(engine, settings.inputDevice);
  const timer = useMemo(() => new PracticeTimer(learnerStore), []);

  useEffect(() => timer.setActive(listen.listening && mode === 'play'), [listen.listening, mode]);
  useEffect(() => () => timer.dispose(), [timer]);

  // Every frame feeds the trail, not only the ones that happen to be drawn.
  const [trail, setTrail] = useState<Trail>(EMPTY_TRAIL);
  const readingOf = useRef({ refA4: settings.refA4, instrument });
  readingOf.current = { refA4: settings.refA4, instrument };
  useEffect(() => {
    if (!listen.listening) return;
    setTrail(EMPTY_TRAIL);
    return engine.subscribe(AUDIO_EVENTS.pitch, (frame) => {
      const { refA4, instrument: now } = readingOf.current;
      setTrail((t) => stepTrail(t, freePlayReading(frame, refA4, now)));
    });
  }, [engine, listen.listening]);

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
  const body = (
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
      <TrailList trail={trail} />
      {instrument.layout !== 'none' && (
        <div class="card freeplay__diagram">
          <InstrumentDiagram instrument={instrument} marks={diagramMarks(reading, trail, instrument)} showLabels />
        </div>
      )}
    </div>
  );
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

      {settings.mirror ? (
        // Beside free play the mirror only shows: nothing is recorded, so there is no take to judge.
        <div class="mirror-stage freeplay__stage">
          <div class="mirror-stage__main">{body}</div>
          <MirrorCard instrument={instrument} makeTracker={makeTracker} />
        </div>
      ) : (
        body
      )}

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

/** The trail, newest first, numbered as its marks are on the diagram. */
function TrailList({ trail }: { trail: Trail }) {
  return (
    <div class="card freeplay__trail" data-testid="freeplay-trail" aria-live="polite">
      <p class="freeplay__trail-title">{freeplayText('freeplay.trail')}</p>
      {trail.notes.length === 0 ? (
        <p class="freeplay__trail-empty">{freeplayText('freeplay.trailEmpty')}</p>
      ) : (
        <ol class="freeplay__trail-notes">
          {trail.notes.map((note, i) => (
            <li key={`${trail.notes.length}-${i}`} class={`freeplay__trail-note${i === 0 ? ' freeplay__trail-note--newest' : ''}`}>
              <span class="freeplay__trail-no">{toArabicIndicDigits(i + 1)}</span>
              <span class="freeplay__trail-name">{note.nameAr}</span>
              {note.place && <span class="freeplay__trail-place">{note.place.text}</span>}
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}

/**
 * The note sounding now, and where the trail's notes lay: the newest in the
 * target colour, older ones faint, each numbered as in the list. On the
 * qanun's course list a course shows one tone, so only the sounding note and
 * the newest are marked there.
 */
export function diagramMarks(reading: FreePlayReading | null, trail: Trail, instrument: Instrument): DiagramMark[] {
  const now = reading?.place?.mark ?? null;
  const marks: DiagramMark[] = [];
  const kept = instrument.layout === 'course' ? trail.notes.slice(0, 1) : trail.notes;
  kept.forEach((note, i) => {
    const mark = note.place?.mark;
    if (!mark) return;
    if (now && mark.course === now.course && mark.dastan === now.dastan) return;
    if (marks.some((m) => m.course === mark.course && m.dastan === mark.dastan)) return;
    marks.push({ ...mark, tone: i === 0 ? 'target' : 'ghost', label: toArabicIndicDigits(i + 1) });
  });
  // The sounding note is drawn last, over anything beneath it.
  return now ? [...marks, now] : marks;
}
