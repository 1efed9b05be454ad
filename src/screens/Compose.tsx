// The compose screen: records what the learner plays, hums or sings, writes
// it as notes on the staff, lets the learner correct, name and save it. What
// it writes is what it heard, never a judgement of the playing.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { learnerStore, useEffectiveInstrument, useLearnerStore } from '../app/learner.ts';
import { renameRoute, type Route } from '../app/route.ts';
import { StaffView } from '../components/StaffView.tsx';
import {
  canMoveOctave,
  changeTempo,
  cutNoteAt,
  insertRestBefore,
  isSungSource,
  joinWithNext,
  longer,
  octaveDown,
  octaveUp,
  playbackPlan,
  quarterToneDown,
  quarterToneUp,
  removeNote,
  shorter,
  toggleRest,
  type EditableMelody,
  type HumKnobs,
  type TranscriptionSource,
} from '../compose/index.ts';
import { toEditableMelody, toSavedMelody } from '../compose/melodies.ts';
import { bridge } from '../engine/bridge.ts';
import { CaptureRecorder } from '../engine/captureRecorder.ts';
import { AUDIO_EVENTS, type AudioEngine } from '../engine/types.ts';
import { toArabicIndicDigits } from '../music/index.ts';
import { PracticeTimer } from '../store/index.ts';
import { CurveCard, SmoothingCard } from './compose/CurveCard.tsx';
import { ExchangeCard } from './compose/ExchangeCard.tsx';
import { MelodyList } from './compose/MelodyList.tsx';
import {
  SILENCE_AFTER_MS,
  TEMPO_STEP,
  anyUnsure,
  beatsInWords,
  instrumentProfile,
  jinsRemark,
  noteChips,
  profileFor,
  pushHistory,
  readTake,
  sourceNote,
  soundingNotes,
  staffInputOf,
  takeIsSilent,
  totalBeats,
  windowLine,
  type Take,
} from './compose/logic.ts';
import { composeText } from './compose/texts.ts';
import './screen.css';
import './Compose.css';

type Phase = 'idle' | 'starting' | 'listening' | 'written';

/** What a screen needs of a capture recorder: one take between start and end. */
export type TakeCapture = Pick<CaptureRecorder, 'startCapture' | 'endCapture' | 'clear'>;

export interface ComposeScreenProps {
  id?: string;
  navigate: (route: Route) => void;
  engine?: AudioEngine;
  /** The recorder the engine feeds; a screen given another engine collects its own. */
  capture?: TakeCapture;
}

/** The capture recorder: the bridge's own, or one fed here from the given engine. */
function useTakeCapture(engine: AudioEngine, given: TakeCapture | undefined): TakeCapture {
  const own = useMemo(() => (given || engine === bridge ? null : new CaptureRecorder()), [engine, given]);
  useEffect(() => {
    if (!own) return;
    const offs = [
      engine.subscribe(AUDIO_EVENTS.pitch, (f) => own.notePitch(f)),
      engine.subscribe(AUDIO_EVENTS.onset, (o) => own.noteOnset(o)),
    ];
    return () => offs.forEach((off) => off());
  }, [engine, own]);
  return given ?? own ?? bridge.capture;
}

const SOURCES: readonly TranscriptionSource[] = ['oud', 'voice', 'song'];

export function ComposeScreen({ id, navigate, engine = bridge, capture: givenCapture }: ComposeScreenProps) {
  const capabilities = useMemo(() => engine.capabilities(), [engine]);
  const instrument = useEffectiveInstrument(capabilities);
  const data = useLearnerStore();
  const { settings } = data;
  const capture = useTakeCapture(engine, givenCapture);
  const timer = useMemo(() => new PracticeTimer(learnerStore), []);

  const [phase, setPhaseState] = useState<Phase>('idle');
  const [source, setSource] = useState<TranscriptionSource>('oud');
  const [melody, setMelody] = useState<EditableMelody | null>(null);
  const [take, setTake] = useState<Take | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [history, setHistory] = useState<EditableMelody[]>([]);
  const [name, setName] = useState('');
  const [editingId, setEditingId] = useState<string | null>(null);
  const [deletedElsewhere, setDeletedElsewhere] = useState(false);
  const [changed, setChanged] = useState(false);
  const [knobs, setKnobs] = useState<Partial<HumKnobs>>({});
  const [silent, setSilent] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saveNote, setSaveNote] = useState<{ text: string; failed: boolean } | null>(null);
  const [missing, setMissing] = useState(false);

  // Event callbacks and the leaving screen read the current values, not those they were made with.
  const phaseRef = useRef<Phase>('idle');
  const setPhase = (p: Phase) => {
    phaseRef.current = p;
    setPhaseState(p);
  };
  const attempt = useRef(0);
  const metronomeHeard = useRef(false);
  const heard = useRef({ frames: 0, loudest: 0, armed: false });
  const playGen = useRef(0);
  const now = useRef({ instrument, source });
  now.current = { instrument, source };
  const editing = useRef<string | null>(null);

  /**
   * The melody being edited; the address follows it without opening the
   * screen again, once it is really kept (an address to a melody that failed
   * to save would find nothing after a reload).
   */
  const edit = (next: string | null) => {
    editing.current = next;
    setEditingId(next);
    if (next && learnerStore.health().saveFailed) return;
    renameRoute(next ? { name: 'compose', id: next } : { name: 'compose' });
  };

  const listening = phase === 'listening';
  useEffect(() => timer.setActive(listening), [timer, listening]);

  // Opening a saved melody: its notes, name and id; there is no take behind it.
  // The id of the melody already open is only its address catching up.
  useEffect(() => {
    if (!id || id === editing.current) return;
    const saved = learnerStore.findMelody(id);
    if (!saved) {
      setMissing(true);
      return;
    }
    setMelody(toEditableMelody(saved));
    setName(saved.nameAr);
    editing.current = saved.id;
    setEditingId(saved.id);
    setPhase('written');
  }, [id]);

  const restoreProfile = () => {
    engine.setInstrument(instrumentProfile(now.current.instrument)).catch(() => {});
  };

  const endTake = (message: string) => {
    attempt.current += 1;
    capture.endCapture();
    setPhase('idle');
    setSilent(false);
    setError(message);
    void engine.stopListening();
    restoreProfile();
  };

  // While starting or listening: the metronome of the tools panel, the
  // microphone's loudness, and an engine that stopped by itself.
  useEffect(() => {
    const offs = [
      engine.subscribe(AUDIO_EVENTS.tick, () => {
        if (phaseRef.current === 'listening') metronomeHeard.current = true;
      }),
      engine.subscribe(AUDIO_EVENTS.pitch, (frame) => {
        if (phaseRef.current !== 'listening') return;
        const h = heard.current;
        h.frames += 1;
        h.loudest = Math.max(h.loudest, frame.rms);
        if (h.armed) setSilent(takeIsSilent(h.frames, h.loudest));
      }),
      engine.subscribe(AUDIO_EVENTS.status, (status) => {
        const p = phaseRef.current;
        if ((p === 'starting' || p === 'listening') && !status.listening && status.messageAr) endTake(status.messageAr);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [engine, capture]);

  useEffect(() => {
    if (!listening) return;
    const timeout = setTimeout(() => {
      const h = heard.current;
      h.armed = true;
      setSilent(takeIsSilent(h.frames, h.loudest));
    }, SILENCE_AFTER_MS);
    return () => clearTimeout(timeout);
  }, [listening]);

  // Leaving the screen stops listening, restores the profile and stops any playback.
  useEffect(
    () => () => {
      playGen.current += 1;
      void engine.stopMelody();
      const p = phaseRef.current;
      if (p === 'starting' || p === 'listening') {
        attempt.current += 1;
        phaseRef.current = 'idle';
        capture.endCapture();
        void engine.stopListening();
        restoreProfile();
      }
      timer.dispose();
    },
    [engine],
  );

  const record = async () => {
    if (phaseRef.current === 'starting' || phaseRef.current === 'listening') return;
    const mine = ++attempt.current;
    setPhase('starting');
    setMelody(null);
    edit(null);
    setDeletedElsewhere(false);
    setSelected(null);
    setChanged(false);
    setError(null);
    setSaveNote(null);
    setMissing(false);
    setHistory([]);
    setTake(null);
    capture.clear();
    try {
      await engine.setInstrument(profileFor(source, instrument));
    } catch {
      if (mine !== attempt.current) return;
      setPhase('idle');
      setError(composeText('compose.profileFailed'));
      return;
    }
    if (mine !== attempt.current) return;
    const opened = await engine.startListening(settings.inputDevice);
    if (mine !== attempt.current) return;
    if (!opened.ok) {
      setPhase('idle');
      setError(opened.messageAr);
      restoreProfile();
      return;
    }
    capture.startCapture();
    metronomeHeard.current = false;
    heard.current = { frames: 0, loudest: 0, armed: false };
    setSilent(false);
    setPhase('listening');
  };

  const stop = () => {
    if (phaseRef.current !== 'listening' && phaseRef.current !== 'starting') return;
    attempt.current += 1;
    void engine.stopListening();
    restoreProfile();
    const { frames, onsets } = capture.endCapture();
    const kept: Take = { frames, onsets, bpm: metronomeHeard.current ? settings.metronomeBpm : null };
    const written = readTake(kept, { source, refA4: settings.refA4, smoothHum: settings.smoothHum, knobs, instrument });
    setTake(kept);
    setMelody(written);
    setSilent(false);
    setChanged(written.notes.length > 0);
    setPhase('written');
  };

  /** The kept take read again after a change of source, smoothing or knobs; hand corrections are lost. */
  const reread = (changes: { source?: TranscriptionSource; smoothHum?: boolean; knobs?: Partial<HumKnobs> }) => {
    if (!take) return;
    const next = readTake(take, {
      source: changes.source ?? source,
      refA4: settings.refA4,
      smoothHum: changes.smoothHum ?? settings.smoothHum,
      knobs: changes.knobs ?? knobs,
      instrument,
    });
    if (melody) setHistory((h) => pushHistory(h, melody));
    setMelody(next);
    setSelected(null);
  };

  /** A correction or a tempo change: the current melody goes on the undo history first. */
  const apply = (next: EditableMelody | null, select: number | null = selected) => {
    if (!next || !melody) return;
    setHistory((h) => pushHistory(h, melody));
    setMelody(next);
    setChanged(true);
    setSelected(select !== null && select < next.notes.length ? select : null);
  };

  const undo = () => {
    const last = history[history.length - 1];
    if (!last) return;
    setHistory(history.slice(0, -1));
    setMelody(last);
    setSelected(null);
  };

  const chooseSource = (s: TranscriptionSource) => {
    if (s === source) return;
    setSource(s);
    reread({ source: s });
  };

  const play = async () => {
    if (!melody) return;
    const mine = ++playGen.current;
    const plan = playbackPlan(melody);
    if (await engine.playMelody(plan.map((p) => ({ qIndex: p.qIndex, atMillis: p.startMs, millis: p.lengthMs })))) return;
    // Without the melody command: one tone at a time, waiting out each note's full value.
    let at = 0;
    for (const note of plan) {
      if (note.startMs > at) await wait(note.startMs - at);
      at = note.startMs;
      if (mine !== playGen.current) return;
      void engine.playTone(note.qIndex, note.lengthMs);
    }
  };

  const savedName = () => name.trim() || composeText('compose.save.unnamed');
  const reportSave = (stored: string) => {
    const failed = learnerStore.health().saveFailed;
    setSaveNote(
      failed
        ? { text: composeText('compose.save.failed'), failed: true }
        : { text: composeText('compose.save.saved', { name: stored }), failed: false },
    );
  };
  const saveNew = (copy: boolean) => {
    if (!melody) return;
    const stored = savedName();
    edit(learnerStore.addMelody(toSavedMelody(melody, stored)));
    if (copy) setDeletedElsewhere(false);
    reportSave(stored);
  };
  const saveOver = () => {
    if (!melody || !editingId) return;
    const stored = savedName();
    if (learnerStore.findMelody(editingId) && learnerStore.updateMelody(editingId, toSavedMelody(melody, stored))) {
      reportSave(stored);
      return;
    }
    edit(learnerStore.addMelody(toSavedMelody(melody, stored)));
    setDeletedElsewhere(true);
    reportSave(stored);
  };
  const startAfresh = () => {
    setMelody(null);
    setName('');
    setSelected(null);
    edit(null);
    setDeletedElsewhere(false);
    setSaveNote(null);
    setPhase('idle');
  };

  const busy = phase === 'starting' || phase === 'listening';
  const sung = isSungSource(source);
  const staff = melody && melody.notes.length > 0 ? staffInputOf(melody, instrument) : null;
  const chips = melody ? noteChips(melody, instrument) : [];
  const remark = melody ? jinsRemark(melody) : null;
  const editedName = editingId ? (data.melodies.find((m) => m.id === editingId)?.nameAr ?? null) : null;
  const sel = selected !== null && melody && selected < melody.notes.length ? selected : null;
  const selRest = sel !== null && melody ? melody.notes[sel].rest : false;
  const anyEdited = melody?.notes.some((n) => n.edited) ?? false;

  return (
    <section class="screen compose" aria-labelledby="compose-head">
      <header class="screen__head">
        <h1 id="compose-head" class="screen__title">
          {composeText('compose.title')}
        </h1>
        <p class="screen__subtitle">{composeText('compose.subtitle')}</p>
        {!capabilities.listen && <p class="notice notice--warning">{composeText('compose.noEngine')}</p>}
      </header>
      {missing && <p class="notice notice--warning">{composeText('compose.save.missing')}</p>}

      <div class="card compose__source" data-testid="compose-source">
        <h2 class="compose__card-title">{composeText('compose.source.title')}</h2>
        <div class="compose__sources" role="group" aria-label={composeText('compose.source.title')}>
          {SOURCES.map((s) => (
            <button
              key={s}
              type="button"
              class={`btn compose__source-btn${s === source ? ' btn--primary' : ''}`}
              aria-pressed={s === source}
              disabled={busy}
              data-testid={`compose-source-${s}`}
              onClick={() => chooseSource(s)}
            >
              {s === 'oud'
                ? composeText('compose.source.instrument', { name: instrument.theNameAr })
                : composeText(`compose.source.${s}`)}
            </button>
          ))}
        </div>
        <p class="compose__note">{sourceNote(source, instrument)}</p>
        <p class="compose__note">{windowLine(source, instrument)}</p>

        <div class="compose__actions">
          <button
            type="button"
            class={`btn btn--primary compose__record${busy ? ' compose__record--on' : ''}`}
            data-testid="compose-record"
            disabled={!capabilities.listen && !busy}
            onClick={() => {
              // A second press while the microphone is still opening does nothing.
              if (phaseRef.current === 'starting') return;
              if (busy) stop();
              else void record();
            }}
          >
            <span aria-hidden="true">{busy ? '■ ' : '🎙 '}</span>
            {composeText(busy ? 'compose.stop' : 'compose.record')}
          </button>
          {melody && !busy && (
            <>
              <button
                type="button"
                class="btn"
                data-testid="compose-play"
                disabled={soundingNotes(melody).length === 0}
                onClick={() => void play()}
              >
                <span aria-hidden="true">▶ </span>
                {composeText('compose.play')}
              </button>
              <button
                type="button"
                class="btn"
                data-testid="compose-octave-up"
                disabled={!canMoveOctave(melody, 1)}
                onClick={() => apply(octaveUp(melody))}
              >
                <span aria-hidden="true">↑ </span>
                {composeText('compose.octaveUp')}
              </button>
              <button
                type="button"
                class="btn"
                data-testid="compose-octave-down"
                disabled={!canMoveOctave(melody, -1)}
                onClick={() => apply(octaveDown(melody))}
              >
                <span aria-hidden="true">↓ </span>
                {composeText('compose.octaveDown')}
              </button>
            </>
          )}
        </div>
        {listening && (
          <p class="compose__listening" aria-live="polite">
            {composeText('compose.listening')}
          </p>
        )}
        {listening && silent && (
          <p class="notice notice--warning" role="alert" data-testid="compose-silence">
            {composeText('compose.silence')}
          </p>
        )}
        {error && (
          <p class="notice notice--warning" role="alert" data-testid="compose-error">
            {error}
          </p>
        )}
      </div>

      {melody && phase === 'written' && soundingNotes(melody).length === 0 && melody.notes.length === 0 && (
        <p class="notice notice--warning" data-testid="compose-empty">
          {composeText(changed ? 'compose.allDeleted' : 'compose.noNotes')}
        </p>
      )}

      {melody && staff && (
        <div class="card compose__written" data-testid="compose-written">
          {remark && <p class="notice compose__jins">{remark}</p>}
          <p class="compose__note">{composeText('compose.staffNote')}</p>
          <div class="compose__staff" data-testid="compose-staff">
            <StaffView
              notes={staff.notes}
              durations={staff.durations}
              tuplets={staff.tuplets}
              activeIndex={sel}
              octaveBelow={staff.octaveBelow}
              doubleBar
              height="auto"
            />
          </div>
        </div>
      )}

      {melody && take && sung && (
        <SmoothingCard
          melody={melody}
          on={settings.smoothHum}
          anyEdited={anyEdited}
          onToggle={() => {
            const next = !settings.smoothHum;
            learnerStore.updateSettings({ smoothHum: next });
            reread({ smoothHum: next });
          }}
        />
      )}

      {melody && take && (
        <CurveCard
          take={take}
          melody={melody}
          selected={sel}
          source={source}
          refA4={settings.refA4}
          smoothing={sung && settings.smoothHum}
          knobs={knobs}
          onKnobs={(k) => {
            setKnobs(k);
            reread({ knobs: k });
          }}
          onCut={(i, t) => apply(cutNoteAt(melody, i, t), i)}
        />
      )}
      {melody && !take && editingId && (
        <p class="notice compose__no-curve">{composeText('compose.curve.savedNoCurve')}</p>
      )}

      {melody && melody.notes.length > 0 && (
        <div class="card compose__tempo" data-testid="compose-tempo">
          <h2 class="compose__card-title">{composeText('compose.tempo.title')}</h2>
          <div class="compose__tempo-row">
            <button
              type="button"
              class="btn"
              aria-label={composeText('compose.tempo.slower')}
              onClick={() => apply(changeTempo(melody, melody.bpm - TEMPO_STEP))}
            >
              −
            </button>
            <span class="compose__bpm" data-testid="compose-bpm">
              {toArabicIndicDigits(melody.bpm)}
            </span>
            <button
              type="button"
              class="btn"
              aria-label={composeText('compose.tempo.faster')}
              onClick={() => apply(changeTempo(melody, melody.bpm + TEMPO_STEP))}
            >
              +
            </button>
            <span class="compose__total">{composeText('compose.tempo.total', { beats: beatsInWords(totalBeats(melody)) })}</span>
          </div>
          {melody.bpmGuessed && <p class="compose__note">{composeText('compose.tempo.guessed')}</p>}
        </div>
      )}

      {melody && (melody.notes.length > 0 || history.length > 0) && (
        <div class="card compose__fix" data-testid="compose-fix">
          <h2 class="compose__card-title">{composeText('compose.fix.title')}</h2>
          <p class="compose__note">{composeText('compose.fix.help')}</p>
          <div class="compose__chips">
            {chips.map((chip, i) => (
              <button
                key={i}
                type="button"
                class={`chip compose__chip${i === sel ? ' compose__chip--on' : ''}${melody.notes[i].rest ? ' compose__chip--rest' : ''}`}
                aria-pressed={i === sel}
                title={chip.title}
                data-testid="compose-chip"
                onClick={() => setSelected(i === sel ? null : i)}
              >
                {chip.label}
                {chip.loose && <span class="compose__mark"> ≈</span>}
                {chip.unsure && <span class="compose__mark"> ؟</span>}
              </button>
            ))}
          </div>
          {sel !== null && (
            <div class="compose__fix-actions" role="group">
              <button type="button" class="btn" data-testid="compose-up" disabled={selRest} onClick={() => apply(quarterToneUp(melody, sel))}>
                {'▲ ' + composeText('compose.fix.up')}
              </button>
              <button type="button" class="btn" data-testid="compose-down" disabled={selRest} onClick={() => apply(quarterToneDown(melody, sel))}>
                {'▼ ' + composeText('compose.fix.down')}
              </button>
              <button type="button" class="btn" onClick={() => apply(longer(melody, sel))}>
                {composeText('compose.fix.longer')}
              </button>
              <button type="button" class="btn" onClick={() => apply(shorter(melody, sel))}>
                {composeText('compose.fix.shorter')}
              </button>
              <button type="button" class="btn" onClick={() => apply(toggleRest(melody, sel))}>
                {composeText('compose.fix.toggleRest')}
              </button>
              <button
                type="button"
                class="btn"
                disabled={sel === melody.notes.length - 1}
                onClick={() => apply(joinWithNext(melody, sel))}
              >
                {composeText('compose.fix.join')}
              </button>
              <button type="button" class="btn" onClick={() => apply(insertRestBefore(melody, sel))}>
                {composeText('compose.fix.insertRest')}
              </button>
              <button type="button" class="btn btn--danger" data-testid="compose-remove" onClick={() => apply(removeNote(melody, sel), null)}>
                {composeText('compose.fix.remove')}
              </button>
            </div>
          )}
          <div class="compose__undo">
            <button type="button" class="btn" data-testid="compose-undo" disabled={history.length === 0} onClick={undo}>
              {composeText('compose.fix.undo')}
            </button>
            {history.length > 0 && (
              <span class="compose__note" data-testid="compose-undo-count">
                {composeText('compose.fix.undoCount', { n: toArabicIndicDigits(history.length) })}
              </span>
            )}
          </div>
          {anyUnsure(melody) && <p class="notice">{composeText('compose.fix.unsure')}</p>}
        </div>
      )}

      {(melody || editingId) && !busy && (
        <div class="card compose__save" data-testid="compose-save">
          <h2 class="compose__card-title">{composeText('compose.save.title')}</h2>
          {editingId && editedName !== null && (
            <p class="compose__note">{composeText('compose.save.editing', { name: editedName })}</p>
          )}
          <div class="compose__save-row">
            <input
              type="text"
              class="compose__name"
              data-testid="compose-name"
              placeholder={composeText('compose.save.placeholder')}
              aria-label={composeText('compose.save.placeholder')}
              value={name}
              onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
            />
            {editingId ? (
              <>
                <button type="button" class="btn btn--primary" data-testid="compose-save-over" disabled={!melody} onClick={saveOver}>
                  {composeText('compose.save.update')}
                </button>
                <button type="button" class="btn" data-testid="compose-save-copy" disabled={!melody} onClick={() => saveNew(true)}>
                  {composeText('compose.save.copy')}
                </button>
              </>
            ) : (
              <button type="button" class="btn btn--primary" data-testid="compose-save-new" disabled={!melody} onClick={() => saveNew(false)}>
                {composeText('compose.save.save')}
              </button>
            )}
            <button type="button" class="btn" data-testid="compose-fresh" onClick={startAfresh}>
              {composeText('compose.save.fresh')}
            </button>
          </div>
          {deletedElsewhere && <p class="notice notice--warning">{composeText('compose.save.deletedElsewhere')}</p>}
          {saveNote && (
            <p
              class={`notice${saveNote.failed ? ' notice--warning' : ''}`}
              role={saveNote.failed ? 'alert' : 'status'}
              data-testid="compose-save-note"
            >
              {saveNote.text}
            </p>
          )}
        </div>
      )}

      <ExchangeCard />

      <MelodyList navigate={navigate} engine={engine} />
    </section>
  );
}

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
