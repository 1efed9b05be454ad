// The tuner: which note is sounding and how far it is from the nearest
// quarter tone or from a chosen string's open pitch, with the advice to
// tighten or loosen; the qanun gets a course-by-course tuner. Reference
// pitches (and the sikah drill) play whether or not the screen listens.
import { CalibrationWizard } from '../components/CalibrationWizard.tsx';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { useEffectiveInstrument, useLearnerStore } from '../app/learner.ts';
import { CourseList, type DiagramMark } from '../components/Fingerboard.tsx';
import { Needle, centsText } from '../components/Hud.tsx';
import { bridge } from '../engine/bridge.ts';
import type { AudioEngine } from '../engine/types.ts';
import { fullNoteLabel, toArabicIndicDigits, writtenShiftQ, type Instrument } from '../music/index.ts';
import {
  COURSE_IN_TUNE_CENTS,
  clampCourse,
  drillNotes,
  frequencyText,
  isSettling,
  needleToneOf,
  openFrequencyText,
  silentVerdict,
  targetNameParts,
  tunerModeOf,
  tunerReading,
  tunerStrings,
  tunerText,
  tunerUnavailableReason,
  verdictOf,
  verdictText,
  withTunedCourse,
} from './tuner/logic.ts';
import { useListening } from './tuner/listening.ts';
import { useSettledPitch } from './tuner/settled.ts';
import type { ScreenProps } from './types.ts';
import './screen.css';
import './Tuner.css';

export interface ListeningScreenProps extends ScreenProps {
  /** The page's bridge unless a test gives another. */
  engine?: AudioEngine;
}

export interface UnavailableCardProps {
  featureAr: string;
  instrument: Instrument;
  reasonAr: string;
  notMeasured: boolean;
  onOtherInstrument?: () => void;
}

/** Said plainly where a listening feature is not offered for the instrument. */
export function UnavailableCard({ featureAr, instrument, reasonAr, notMeasured, onOtherInstrument }: UnavailableCardProps) {
  return (
    <section class="screen unavailable" data-testid="unavailable">
      <div class="card unavailable__card">
        <h1 class="screen__title">{featureAr}</h1>
        <p class="notice notice--warning">
          {tunerText('unavailable.warning', { feature: featureAr, instrument: instrument.theNameAr })}
        </p>
        <p class="unavailable__reason">{reasonAr}</p>
        {notMeasured && <p class="unavailable__measured">{tunerText('unavailable.notMeasured')}</p>}
        {/* Measuring the instrument here makes the screen usable as soon as the profile is stored. */}
        {notMeasured && <CalibrationWizard instrumentId={instrument.id} />}
        {onOtherInstrument && (
          <button type="button" class="btn btn--primary" onClick={onOtherInstrument}>
            {tunerText('unavailable.otherInstrument')}
          </button>
        )}
      </div>
    </section>
  );
}

export function TunerScreen({ navigate, engine = bridge }: ListeningScreenProps) {
  const capabilities = useMemo(() => engine.capabilities(), [engine]);
  const instrument = useEffectiveInstrument(capabilities);
  const mode = tunerModeOf(instrument);
  if (mode === 'unsupported' || mode === 'unmeasured') {
    return (
      <UnavailableCard
        featureAr={tunerText('tuner.title')}
        instrument={instrument}
        reasonAr={tunerUnavailableReason(instrument) ?? ''}
        notMeasured={mode === 'unmeasured'}
        onOtherInstrument={mode === 'unsupported' ? () => navigate({ name: 'settings' }) : undefined}
      />
    );
  }
  return mode === 'course' ? (
    <CourseTuner instrument={instrument} engine={engine} canListen={capabilities.listen} />
  ) : (
    <StringTuner instrument={instrument} engine={engine} canListen={capabilities.listen} />
  );
}

interface TunerProps {
  instrument: Instrument;
  engine: AudioEngine;
  canListen: boolean;
}

const OPEN_CLICK_MS = 900;
const HEAR_STRING_MS = 1200;
const DRILL_MS = 1000;
const COURSE_TARGET_MS = 1400;

function StringTuner({ instrument, engine, canListen }: TunerProps) {
  const { settings } = useLearnerStore();
  const { refA4, digits, inputDevice, tuningId } = settings;
  const strings = useMemo(() => tunerStrings(instrument, tuningId), [instrument, tuningId]);
  const [chosen, setChosen] = useState<number | null>(null);
  const chosenString = strings.find((s) => s.index === chosen) ?? null;
  const listen = useListening(engine, inputDevice);
  const held = useSettledPitch(engine, listen.listening);
  const reading = tunerReading(held, refA4, chosenString?.open ?? null);
  const verdict = reading ? verdictOf(reading.cents) : silentVerdict(listen.listening, isSettling(held));
  const target = reading ? targetNameParts(reading.target, writtenShiftQ(instrument)) : null;
  const play = (q: number, millis: number) => void engine.playTone(q, millis);

  return (
    <section class="screen tuner" aria-labelledby="tuner-head">
      <header class="screen__head">
        <h1 id="tuner-head" class="screen__title">
          {tunerText('tuner.title')}
        </h1>
        <p class="screen__subtitle">{tunerText('tuner.subtitle')}</p>
        {!canListen && <p class="notice notice--warning">{tunerText('tuner.noEngine')}</p>}
      </header>
      {listen.error && (
        <p class="notice notice--warning" role="alert">
          {listen.error}
        </p>
      )}

      {/* First on the page: until it is pressed nothing listens, and the reading says so. */}
      <button
        type="button"
        class={`btn btn--primary tuner__start${listen.listening ? ' tuner__start--on' : ''}`}
        data-testid="tuner-start"
        disabled={!canListen && !listen.listening}
        onClick={listen.toggle}
      >
        {tunerText(listen.listening ? 'tuner.stop' : 'tuner.start')}
      </button>

      <div class="card tuner__reading" aria-live="polite">
        <p class="tuner__note" data-testid="tuner-note">
          <span class="tuner__solfege">{target ? target.solfege : tunerText('tuner.none')}</span>
          {target?.glyph && <span class="tuner__glyph">{target.glyph}</span>}
          {target?.eastern && <span class="tuner__eastern">{target.eastern}</span>}
        </p>
        <Needle cents={reading?.cents ?? null} range={50} tone={needleToneOf(verdict, reading?.cents)} />
        <p class="tuner__advice" data-testid="tuner-advice">
          {`${centsText(reading?.cents ?? null)} · ${verdictText(verdict)}`}
        </p>
        {reading && target && (
          <p class="tuner__frequency">
            {/* Only the number is isolated: the Arabic unit word reads after it, right to left. */}
            <bdi dir="ltr">{frequencyText(reading.f0, digits)}</bdi>
            {tunerText('tuner.hz')}
            {` — ${fullNoteLabel(target.note)}`}
          </p>
        )}
      </div>

      <div class="card tuner__strings">
        <h2>{tunerText('tuner.strings.title')}</h2>
        <p class="tuner__hint">{tunerText('tuner.strings.note')}</p>
        <div class="tuner__string-row" role="group" aria-label={tunerText('tuner.strings.title')}>
          <button
            type="button"
            class="btn tuner__string"
            aria-pressed={chosen === null}
            data-testid="tuner-string"
            onClick={() => setChosen(null)}
          >
            <span class="tuner__string-name">{tunerText('tuner.strings.auto')}</span>
            <span class="tuner__string-sub">{tunerText('tuner.strings.autoLatin')}</span>
          </button>
          {strings.map((s) => (
            <button
              key={s.index}
              type="button"
              class="btn tuner__string"
              aria-pressed={chosen === s.index}
              data-testid="tuner-string"
              onClick={() => setChosen(s.index)}
              onDblClick={() => {
                setChosen(s.index);
                play(s.open, OPEN_CLICK_MS);
              }}
            >
              <span class="tuner__string-name">{s.nameAr}</span>
              <span class="tuner__string-sub">
                <bdi dir="ltr">{s.written}</bdi>
                {' · '}
                <bdi>{openFrequencyText(s.open, refA4, digits)}</bdi>
              </span>
            </button>
          ))}
        </div>
        {chosenString && (
          <button type="button" class="btn" onClick={() => play(chosenString.open, HEAR_STRING_MS)}>
            {tunerText('tuner.strings.hearIt')}
          </button>
        )}
      </div>

      <div class="card tuner__drill">
        <h2>{tunerText('tuner.drill.title')}</h2>
        <p class="tuner__hint">{tunerText('tuner.drill.note')}</p>
        <div class="tuner__string-row">
          {drillNotes(writtenShiftQ(instrument)).map((n) => (
            <button key={n.spec} type="button" class="btn tuner__string" onClick={() => play(n.q, DRILL_MS)}>
              <span class="tuner__string-name">{n.label}</span>
              <span class="tuner__string-sub">
                <bdi dir="ltr">{n.written}</bdi>
              </span>
            </button>
          ))}
        </div>
      </div>
    </section>
  );
}

function CourseTuner({ instrument, engine, canListen }: TunerProps) {
  const { settings } = useLearnerStore();
  const { refA4, inputDevice } = settings;
  const courses = instrument.courses;
  const [place, setPlace] = useState(0);
  const [tuned, setTuned] = useState<ReadonlySet<number>>(new Set());
  const listen = useListening(engine, inputDevice);
  const held = useSettledPitch(engine, listen.listening);
  const course = courses[clampCourse(place, courses.length)];
  const reading = tunerReading(held, refA4, course.open);
  const verdict = reading ? verdictOf(reading.cents, COURSE_IN_TUNE_CENTS) : 'waiting';
  const inTune = verdict === 'inTune';

  useEffect(() => {
    if (reading) setTuned((t) => withTunedCourse(t, course.index, reading.cents));
  }, [reading?.cents, course.index]);

  const count = courses.length;
  const marks: DiagramMark[] = [{ course: course.index, dastan: 0, tone: inTune ? 'correct' : 'active' }];
  const go = (p: number) => setPlace(clampCourse(p, count));

  return (
    <section class="screen tuner tuner--courses" aria-labelledby="tuner-head">
      <header class="screen__head tuner__head">
        <div>
          <h1 id="tuner-head" class="screen__title">
            {tunerText('tuner.title')}
          </h1>
          <p class="screen__subtitle">{instrument.theNameAr}</p>
          {!canListen && <p class="notice notice--warning">{tunerText('tuner.course.noEngine')}</p>}
        </div>
        <button
          type="button"
          class="btn btn--primary"
          data-testid="tuner-start"
          aria-pressed={listen.listening}
          disabled={!canListen && !listen.listening}
          onClick={listen.toggle}
        >
          {tunerText(listen.listening ? 'tuner.course.stopListening' : 'tuner.course.listen')}
        </button>
      </header>
      {listen.error && (
        <p class="notice notice--warning" role="alert">
          {listen.error}
        </p>
      )}

      <div class="card tuner__course" aria-live="polite">
        <h2>
          {tunerText('tuner.course.title', {
            place: toArabicIndicDigits(place + 1),
            count: toArabicIndicDigits(count),
          })}
        </h2>
        <p class="tuner__hint" data-testid="tuner-note">
          {course.nameAr}
        </p>
        {!listen.listening ? (
          <p data-testid="tuner-advice">{tunerText('tuner.course.idle')}</p>
        ) : !reading ? (
          <p data-testid="tuner-advice">
            {isSettling(held) ? verdictText('settling') : tunerText('tuner.course.silent')}
          </p>
        ) : (
          <div>
            <Needle cents={reading.cents} range={50} tone={needleToneOf(verdict, reading.cents)} />
            <p data-testid="tuner-advice">{inTune ? tunerText('tuner.course.inTune') : centsText(reading.cents)}</p>
          </div>
        )}
        <p class="tuner__done">
          {tunerText('tuner.course.done', { tuned: toArabicIndicDigits(tuned.size), count: toArabicIndicDigits(count) })}
        </p>
        <div class="tuner__course-nav">
          <button type="button" class="btn" disabled={place === 0} onClick={() => go(place - 1)}>
            {tunerText('tuner.course.previous')}
          </button>
          <button type="button" class="btn" onClick={() => void engine.playTone(course.open, COURSE_TARGET_MS)}>
            {tunerText('tuner.course.hearTarget')}
          </button>
          <button type="button" class="btn" disabled={place >= count - 1} onClick={() => go(place + 1)}>
            {tunerText('tuner.course.next')}
          </button>
        </div>
      </div>

      <div class="card tuner__diagram">
        <CourseList instrument={instrument} marks={marks} showAll onCourse={(c) => go(courses.findIndex((x) => x.index === c))} />
      </div>

      <div class="card tuner__limits">
        <h2>{tunerText('tuner.course.limitsTitle')}</h2>
        <p>{tunerText('tuner.course.limits1')}</p>
        <p>{tunerText('tuner.course.limits2')}</p>
      </div>
    </section>
  );
}
