// The compose screen's rules that do not depend on drawing: the undo
// history, the silence test, the words and remarks it shows, what the staff
// is given, and the detector profile each source listens with.
import {
  transcribe,
  transcriptionConfigFor,
  isSungSource,
  staffDurationCode,
  tripletGroupsOf,
  type EditableMelody,
  type HumKnobs,
  type MelodyNote,
  type TranscriptionSource,
} from '../../compose/index.ts';
import { DEFAULT_PROFILE, type OnsetEvent, type PitchFrame } from '../../engine/types.ts';
import {
  ARABIC_DECIMAL_SEPARATOR,
  fullNoteLabel,
  jinsTonicSpelling,
  pluralPhrase,
  recogniseJins,
  roundHalfUp,
  simplestSpelling,
  spellMelody,
  toArabicIndicDigits,
  writtenFor,
  type Instrument,
  type SpelledNote,
} from '../../music/index.ts';
import { composeText } from './texts.ts';

/** How many earlier melodies undo can go back to. */
export const HISTORY_LIMIT = 25;
/** How long the microphone may stay quiet before the screen warns. */
export const SILENCE_AFTER_MS = 6000;
/** The loudest frame of a take at or below this RMS means nothing reached the microphone. */
export const SILENCE_RMS = 0.004;
/** A sounding note below this mean confidence is marked as unsure. */
export const UNSURE_BELOW = 0.88;
/** The tempo buttons' step. */
export const TEMPO_STEP = 4;

/** A read-out with fixed decimals in Arabic-Indic digits and the Arabic separator ("٠٫٤٥"). */
export function decimals(n: number, places: number): string {
  return toArabicIndicDigits(n.toFixed(places).replace('.', ARABIC_DECIMAL_SEPARATOR));
}

/** The history with the melody pushed on, keeping only the newest steps. */
export function pushHistory(history: readonly EditableMelody[], melody: EditableMelody): EditableMelody[] {
  const next = history.concat(melody);
  return next.length > HISTORY_LIMIT ? next.slice(next.length - HISTORY_LIMIT) : next;
}

/** No frame at all, or none louder than the floor. */
export function takeIsSilent(frameCount: number, loudestRms: number): boolean {
  return frameCount === 0 || !(loudestRms > SILENCE_RMS);
}

/** "نبضة واحدة", "نبضتان", "٣ نبضات", "١١ نبضة". */
export function beatsInWords(beats: number): string {
  return pluralPhrase(beats, { one: 'نبضة واحدة', two: 'نبضتان', few: 'نبضات', many: 'نبضة' });
}

/** The rounded total of the note values. */
export function totalBeats(melody: EditableMelody): number {
  return roundHalfUp(melody.notes.reduce((sum, n) => sum + n.beats, 0));
}

export function soundingNotes(melody: EditableMelody): MelodyNote[] {
  return melody.notes.filter((n) => !n.rest);
}

/** The remark when exactly one jins and tonic hold every sounding pitch; null otherwise. */
export function jinsRemark(melody: EditableMelody): string | null {
  const found = recogniseJins(soundingNotes(melody).map((n) => n.qIndex));
  if (!found) return null;
  const tonic = jinsTonicSpelling(found.tonic);
  // The accidental is part of the name: sikah sits on E half-flat, not on E.
  const tonicName = tonic.accidental.id === 'natural' ? tonic.solfege : `${tonic.solfege} ${tonic.accidental.nameAr}`;
  return composeText('compose.jins', { name: found.jins.nameAr, tonic: tonicName });
}

export interface StaffInput {
  /** As the instrument's staff writes them (an octave up on the oud). */
  notes: SpelledNote[];
  durations: string[];
  tuplets: number[][];
  /** The clef carries the small 8 below: the notes sound an octave lower than written. */
  octaveBelow: boolean;
}

/** Where the learner's instrument is written; the melody itself keeps sounding pitches. */
export type WrittenOn = Pick<Instrument, 'writtenOctaves'>;

/**
 * What the staff draws: the sounding notes spelled as one line and written
 * for the instrument, rests in their places (the staff draws them on the
 * middle line whatever their pitch).
 */
export function staffInputOf(melody: EditableMelody, instrument: WrittenOn): StaffInput {
  const spelled = spellMelody(soundingNotes(melody).map((n) => n.qIndex));
  let k = 0;
  const sounding = melody.notes.map((n) => (n.rest ? simplestSpelling(n.qIndex) : spelled[k++]));
  const { notes, octaveBelow } = writtenFor(sounding, instrument);
  const durations = melody.notes.map((n) => staffDurationCode(n.beats, n.rest, n.tuplet === 3));
  const tuplets = tripletGroupsOf(melody.notes).map(([a, b]) => {
    const group: number[] = [];
    for (let i = a; i <= b; i++) group.push(i);
    return group;
  });
  return { notes, durations, tuplets, octaveBelow };
}

export interface NoteChip {
  label: string;
  loose: boolean;
  unsure: boolean;
  title: string;
}

/** One chip per note: its name as the staff writes it (or "سكتة"), the loose and unsure marks, and the length heard. */
export function noteChips(melody: EditableMelody, instrument: WrittenOn): NoteChip[] {
  const { notes } = staffInputOf(melody, instrument);
  return melody.notes.map((n, i) => ({
    label: n.rest ? composeText('compose.fix.rest') : fullNoteLabel(notes[i]),
    loose: n.loose,
    unsure: !n.rest && n.confidence < UNSURE_BELOW,
    title: composeText('compose.fix.heard', { seconds: decimals(n.seconds, 2) }),
  }));
}

export function anyUnsure(melody: EditableMelody): boolean {
  return melody.notes.some((n) => !n.rest && n.confidence < UNSURE_BELOW);
}

/** The note under the source buttons: how this source is heard. */
export function sourceNote(source: TranscriptionSource, instrument: Pick<Instrument, 'excitation' | 'theNameAr'>): string {
  if (source === 'voice') return composeText('compose.source.voiceNote');
  if (source === 'song') return composeText('compose.source.songNote');
  return instrument.excitation === 'bowed'
    ? composeText('compose.source.bowedNote', { name: instrument.theNameAr })
    : composeText('compose.source.pluckedNote');
}

/** The line that tells the learner the source's note window. */
export function windowLine(source: TranscriptionSource, instrument: Pick<Instrument, 'audio'>): string {
  const cents = transcriptionConfigFor(source, instrument).segmentToleranceCents;
  return composeText('compose.source.window', { cents: toArabicIndicDigits(roundHalfUp(cents)) });
}

export interface EngineProfile {
  minF0Hz: number;
  maxF0Hz: number;
  onsetFloor: number;
  onsetSensitivity: number;
}

/** Sung sources listen with the wide default profile; the instrument with its own. */
export function profileFor(source: TranscriptionSource, instrument: Pick<Instrument, 'audio'>): EngineProfile {
  if (isSungSource(source)) {
    return {
      minF0Hz: DEFAULT_PROFILE.minHz,
      maxF0Hz: DEFAULT_PROFILE.maxHz,
      onsetFloor: DEFAULT_PROFILE.onsetFloor,
      onsetSensitivity: DEFAULT_PROFILE.onsetSensitivity,
    };
  }
  return instrumentProfile(instrument);
}

export function instrumentProfile(instrument: Pick<Instrument, 'audio'>): EngineProfile {
  const { minF0Hz, maxF0Hz, onsetFloor, onsetSensitivity } = instrument.audio;
  return { minF0Hz, maxF0Hz, onsetFloor, onsetSensitivity };
}

export interface Take {
  frames: readonly PitchFrame[];
  onsets: readonly OnsetEvent[];
  /** The metronome's tempo when it was heard during the take. */
  bpm: number | null;
}

export interface ReadingSetup {
  source: TranscriptionSource;
  refA4: number;
  smoothHum: boolean;
  knobs: Partial<HumKnobs>;
  instrument: Pick<Instrument, 'audio'>;
}

/** Reads a kept take with the screen's current choices; the same for the first reading and every re-reading. */
export function readTake(take: Take, setup: ReadingSetup): EditableMelody {
  return transcribe({
    frames: take.frames,
    onsets: take.onsets,
    source: setup.source,
    bpm: take.bpm,
    refA4: setup.refA4,
    smooth: isSungSource(setup.source) && setup.smoothHum,
    knobs: setup.knobs,
    instrument: setup.instrument,
  });
}

/** The smoothing card's report; null when smoothing did nothing or did not run. */
export function smoothingReportLine(melody: EditableMelody): string | null {
  const report = melody.smoothing;
  if (!report || report.idle) return null;
  let line = composeText('compose.smooth.report', {
    runs: toArabicIndicDigits(report.steadyRuns),
    wobble: toArabicIndicDigits(roundHalfUp(report.wobbleCents)),
  });
  const now = soundingNotes(melody).length;
  if (melody.unsmoothedNotes !== undefined && melody.unsmoothedNotes !== now) {
    line += composeText('compose.smooth.plain', {
      plain: toArabicIndicDigits(melody.unsmoothedNotes),
      now: toArabicIndicDigits(now),
    });
  }
  const extras: string[] = [];
  if (report.breathsBridged > 0) extras.push(composeText('compose.smooth.breaths', { n: toArabicIndicDigits(report.breathsBridged) }));
  if (report.octavesRepaired > 0) extras.push(composeText('compose.smooth.octaves'));
  return extras.length > 0 ? `${line} ${extras.join(' ')}` : line;
}
