// The singer's range finder: hold the lowest, then the highest comfortable
// note; the range is stored once both holds are steady.
import { useEffect, useRef, useState } from 'preact/hooks';
import { learnerStore, useLearnerStore } from '../../app/learner.ts';
import { appText } from '../../app/texts.ts';
import { VoiceRangeMeasurement } from '../../assessment/singing.ts';
import { holdFailureLine, holdPrompt, voiceRangeLine } from '../../assessment/wording.ts';
import { NewNoteGate } from '../../calibration/newNote.ts';
import { AUDIO_EVENTS, type AudioEngine } from '../../engine/types.ts';
import { fullNoteLabel, nearestQ, simplestSpelling } from '../../music/index.ts';
import { singerText } from './singerTexts.ts';

type Phase = 'idle' | 'holding';

const seconds = () => Date.now() / 1000;

export function VoiceRangeCard({ engine, now = seconds }: { engine: AudioEngine; now?: () => number }) {
  const settings = useLearnerStore().settings;
  const canListen = engine.capabilities().listen;
  const measurement = useRef<VoiceRangeMeasurement | null>(null);
  const measuredAt = useRef<number | null>(null);
  // The high hold waits for the voice to leave the low note.
  const gate = useRef<NewNoteGate | null>(null);
  const [phase, setPhase] = useState<Phase>('idle');
  const [prompt, setPrompt] = useState('');
  const [heard, setHeard] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [kept, setKept] = useState<string | null>(null);
  const [waiting, setWaiting] = useState(false);

  const stop = () => {
    setPhase('idle');
    void engine.stopListening().catch(() => undefined);
  };

  const fail = (text: string) => {
    setMessage(text);
    stop();
  };

  // Frames feed the hold; a status with a message ends it.
  useEffect(() => {
    if (phase !== 'holding') return;
    const offFrames = engine.subscribe(AUDIO_EVENTS.pitch, (frame) => {
      const m = measurement.current;
      const g = gate.current;
      if (m && g && !g.open) {
        const settled = g.push(frame);
        if (settled) {
          // The hold, and its two seconds, start with the new note.
          m.start(now());
          settled.forEach((f) => m.addFrame(f));
          setWaiting(false);
        }
      } else {
        m?.addFrame(frame);
      }
      setHeard(
        frame.f0 !== null && frame.f0 > 0
          ? fullNoteLabel(simplestSpelling(nearestQ(frame.f0, settings.refA4).qIndex))
          : null,
      );
    });
    const offStatus = engine.subscribe(AUDIO_EVENTS.status, (status) => {
      if (status.messageAr) fail(status.messageAr);
    });
    return () => {
      offFrames();
      offStatus();
    };
  }, [engine, phase]);

  // Leaving the screen stops listening.
  useEffect(
    () => () => {
      if (measurement.current?.holding) void engine.stopListening().catch(() => undefined);
    },
    [engine],
  );

  const start = async () => {
    // A new reference pitch means starting over; otherwise a failed high hold keeps the low note.
    if (!measurement.current || measuredAt.current !== settings.refA4) {
      measurement.current = new VoiceRangeMeasurement(settings.refA4);
      measuredAt.current = settings.refA4;
    }
    const m = measurement.current;
    setMessage(null);
    setKept(null);
    setHeard(null);
    m.start(now());
    waitForNewNote(m);
    setPrompt(holdPrompt(m.step));
    setPhase('holding');
    let answer: { ok: boolean; messageAr: string | null };
    try {
      answer = await engine.startListening(settings.inputDevice);
    } catch {
      answer = { ok: false, messageAr: null };
    }
    if (!answer.ok) {
      m.record(now());
      setMessage(answer.messageAr);
      setPhase('idle');
    }
  };

  /** The high hold measures nothing until the voice settles away from the low note. */
  const waitForNewNote = (m: VoiceRangeMeasurement) => {
    gate.current = m.low === null ? null : new NewNoteGate(m.low, settings.refA4);
    setWaiting(gate.current !== null);
  };

  const restart = () => {
    measurement.current = null;
    setKept(null);
    setMessage(null);
  };

  const record = () => {
    const m = measurement.current;
    if (!m) return;
    const waited = gate.current !== null && !gate.current.open;
    const result = m.record(now());
    gate.current = null;
    setWaiting(false);
    if (!result.ok) {
      if (m.low !== null) {
        const again = appText(settings.voiceRange ? 'settings.voice.again' : 'settings.voice.start');
        setKept(singerText('singer.keptLow', { low: fullNoteLabel(simplestSpelling(m.low)), again }));
      }
      // Pressed before the new note came: nothing was measured, so it was too short.
      return fail(holdFailureLine(waited ? 'tooShort' : result.reason));
    }
    if (result.step === 'low') {
      m.start(now());
      waitForNewNote(m);
      setHeard(null);
      setPrompt(holdPrompt(m.step));
      return;
    }
    learnerStore.updateSettings({ voiceRange: result.range });
    stop();
  };

  return (
    <section class="card settings__card" aria-labelledby="settings-voice" data-testid="settings-voice">
      <h2 id="settings-voice" class="settings__title">{appText('settings.voice.title')}</h2>
      <p class="settings__note">{appText('settings.voice.note')}</p>
      <p>{voiceRangeLine(settings.voiceRange, settings.refA4)}</p>
      {!canListen ? (
        <p class="settings__note">{appText('settings.voice.needsMic')}</p>
      ) : phase === 'holding' ? (
        <div class="settings__latency">
          <p class="settings__label">{prompt}</p>
          <p class="settings__heard" aria-live="polite" data-testid="voice-heard">
            {heard ?? appText('settings.voice.unvoiced')}
          </p>
          {waiting && <p class="settings__note">{singerText('singer.waiting')}</p>}
          <button type="button" class="btn btn--primary" onClick={record}>
            {appText('settings.voice.record')}
          </button>
        </div>
      ) : (
        <div class="settings__choices">
          <button type="button" class="btn" data-testid="voice-start" onClick={() => void start()}>
            {appText(settings.voiceRange ? 'settings.voice.again' : 'settings.voice.start')}
          </button>
          {kept && (
            <button type="button" class="btn btn--ghost" onClick={restart}>
              {singerText('singer.fromLow')}
            </button>
          )}
        </div>
      )}
      {message && (
        <div class="notice notice--warning" role="alert" data-testid="voice-message">
          <p>{message}</p>
          {kept && <p>{kept}</p>}
        </div>
      )}
    </section>
  );
}
