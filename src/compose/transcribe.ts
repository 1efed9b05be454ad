// Recording transcription: a take's frames and attacks become an editable
// melody (pitches as heard, a tempo, note values with triplets and rests),
// plus the note-by-note corrections and the playback rule. Nothing is moved
// toward a scale or a semitone: what is written is what was heard.
import type { OnsetEvent, PitchFrame } from '../engine/types.ts';
import { roundHalfUp, type Instrument } from '../music/index.ts';
import {
  DEFAULT_GRADING_CONFIG,
  gradingConfigFor,
  segmentAttempt,
  type GradingConfig,
  type PlayedNote,
} from '../assessment/segmentation.ts';
import { DEFAULT_HUM_KNOBS, SONG_HUM_KNOBS, smoothHum, type HumKnobs, type SmoothingReport } from './smoothing.ts';

/** "oud": the learner's own instrument; "voice": humming; "song": singing with words. */
export type TranscriptionSource = 'oud' | 'voice' | 'song';

export const TRANSCRIPTION_SOURCES: readonly TranscriptionSource[] = ['oud', 'voice', 'song'];

export interface MelodyNote {
  qIndex: number;
  /** Deviation heard from `qIndex`, in cents. */
  centsOffset: number;
  /** Duration heard, in seconds. */
  seconds: number;
  /** Times on the take's clock; absent for loaded or hand-inserted notes. */
  tStart?: number;
  tEnd?: number;
  /** Note value in beats. */
  beats: number;
  rest: boolean;
  /** Mean detector confidence; 1 for rests. */
  confidence: number;
  /** The value is far from what was heard. */
  loose: boolean;
  /** The learner set the value by hand. */
  edited: boolean;
  /** 3 when the note is part of a triplet. */
  tuplet?: 3;
}

export interface EditableMelody {
  bpm: number;
  bpmGuessed: boolean;
  notes: MelodyNote[];
  /** With smoothing: what it did, and how many notes the take gives without it. */
  smoothing?: SmoothingReport;
  unsmoothedNotes?: number;
}

/** Note values in beats, shortest first. */
export const NOTE_VALUES: readonly number[] = Object.freeze([0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4]);
/** Lengths in beats that three triplet notes may fill together. */
export const TRIPLET_GROUPS: readonly number[] = Object.freeze([0.5, 1, 2]);

/** Sounding notes may be moved only within this range (an octave move, a rest turned note). */
export const PLAYABLE_LOW = 66;
export const PLAYABLE_HIGH = 173;
/** Where a rest turned into a note goes when its pitch lies outside the range. */
const FALLBACK_Q = 96;
const EMPTY_MELODY_Q = 120;

export const BPM_MIN = 40;
export const BPM_MAX = 200;
const BPM_WHEN_UNKNOWN = 90;

const LOOSE_RATIO = 0.2;
const TRIPLET_WINDOW = 0.15;
const TRIPLET_ADVANTAGE = 0.7;
const CUT_MARGIN = 0.02;
const PLAYBACK_GAP_MS = 30;
const PLAYBACK_MIN_MS = 120;
// Beats and seconds come from frame times on a 10.7 ms grid; values equal in
// intent must compare equal.
const EPS = 1e-9;

export function isSungSource(source: TranscriptionSource): boolean {
  return source === 'voice' || source === 'song';
}

/**
 * The segmentation settings of a source. Sung sources use wide, slow settings
 * of their own and never split at attacks; the instrument uses its grading
 * settings. The note window is also what the screen tells the learner.
 */
export function transcriptionConfigFor(
  source: TranscriptionSource,
  instrument: Pick<Instrument, 'audio'>,
): GradingConfig {
  if (source === 'oud') return gradingConfigFor(instrument, DEFAULT_GRADING_CONFIG);
  const voice: GradingConfig = {
    ...DEFAULT_GRADING_CONFIG,
    minConfidence: 0.7,
    minNoteSeconds: 0.14,
    segmentToleranceCents: 35,
    onsetsSeparateNotes: false,
  };
  return source === 'song' ? { ...voice, minConfidence: 0.62, minNoteSeconds: 0.12 } : voice;
}

/** The knobs in force for a source: its starting values with the learner's changes. */
export function humKnobsFor(source: TranscriptionSource, knobs: Partial<HumKnobs> = {}): HumKnobs {
  return { ...(source === 'song' ? SONG_HUM_KNOBS : DEFAULT_HUM_KNOBS), ...knobs };
}

export interface TranscribeInput {
  frames: readonly PitchFrame[];
  onsets: readonly OnsetEvent[];
  source: TranscriptionSource;
  /** The metronome's tempo when it was heard during the take; otherwise none. */
  bpm?: number | null;
  refA4: number;
  /** Smooth sung takes first (ignored for the instrument). */
  smooth: boolean;
  knobs?: Partial<HumKnobs>;
  /** The effective instrument. */
  instrument: Pick<Instrument, 'audio'>;
}

/** Reads a take into an editable melody. The same for the first reading and every re-reading. */
export function transcribe(input: TranscribeInput): EditableMelody {
  const { frames, source, refA4, instrument } = input;
  const config = transcriptionConfigFor(source, instrument);
  const onsets = source === 'oud' ? input.onsets : [];
  const segment = (f: readonly PitchFrame[]): PlayedNote[] => segmentAttempt(f, { config, onsets, refA4 });

  let played: PlayedNote[];
  let smoothing: { report: SmoothingReport; unsmoothedNotes: number } | null = null;
  if (isSungSource(source) && input.smooth) {
    const smoothed = smoothHum(frames, refA4, humKnobsFor(source, input.knobs), config.minConfidence);
    played = segment(smoothed.frames);
    smoothing = { report: smoothed.report, unsmoothedNotes: segment(frames).length };
  } else {
    played = segment(frames);
  }

  const given = input.bpm;
  let bpm: number;
  let bpmGuessed: boolean;
  if (given !== undefined && given !== null && Number.isFinite(given) && given > 0) {
    bpm = given;
    bpmGuessed = false;
  } else {
    bpm = guessTempo(played) ?? BPM_WHEN_UNKNOWN;
    bpmGuessed = true;
  }

  const s = 60 / bpm;
  const notes: MelodyNote[] = [];
  played.forEach((note, i) => {
    if (i > 0) {
      const prev = played[i - 1];
      const gap = note.tStart - prev.tEnd;
      if (gap >= s / 2 - EPS) {
        const { value, loose } = quantiseBeats(gap / s);
        notes.push({
          qIndex: prev.qIndex,
          centsOffset: 0,
          seconds: gap,
          tStart: prev.tEnd,
          tEnd: note.tStart,
          beats: value,
          rest: true,
          confidence: 1,
          loose,
          edited: false,
        });
      }
    }
    // A gap too short for a rest is the note's own release (a breath, a
    // string let go before the next), not lost time: the note lasts until the
    // next one starts, or the written line would come out shorter than played.
    const next = played[i + 1];
    const heldTo = next && next.tStart - note.tEnd < s / 2 - EPS ? Math.max(note.tEnd, next.tStart) : note.tEnd;
    const seconds = heldTo - note.tStart;
    const { value, loose } = quantiseBeats(seconds / s);
    notes.push({
      qIndex: note.qIndex,
      centsOffset: note.centsOffset,
      seconds,
      tStart: note.tStart,
      tEnd: note.tEnd,
      beats: value,
      rest: false,
      confidence: note.conf,
      loose,
      edited: false,
    });
  });

  const melody: EditableMelody = { bpm, bpmGuessed, notes: findTriplets(notes, s) };
  if (smoothing) {
    melody.smoothing = smoothing.report;
    melody.unsmoothedNotes = smoothing.unsmoothedNotes;
  }
  return melody;
}

function medianOf(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/**
 * The tempo a take suggests from the spacing of its note starts, folded into
 * a comfortable beat; null when there are too few notes or they are too
 * irregular to tell.
 */
export function guessTempo(notes: readonly { tStart: number }[]): number | null {
  if (notes.length < 4) return null;
  const intervals: number[] = [];
  for (let i = 1; i < notes.length; i++) {
    const d = notes[i].tStart - notes[i - 1].tStart;
    if (d >= 0.12 && d <= 2) intervals.push(d);
  }
  if (intervals.length < 3) return null;
  let m = medianOf(intervals);
  if (medianOf(intervals.map((d) => Math.abs(d - m))) / m > 0.25) return null;
  while (m > 1.5) m /= 2;
  while (m < 0.3) m *= 2;
  const even = roundHalfUp(60 / m / 2) * 2;
  return Math.min(BPM_MAX, Math.max(BPM_MIN, even));
}

export interface Quantised {
  value: number;
  /** The value lies more than a fifth of itself from what was heard. */
  loose: boolean;
}

/** The nearest note value to a length in beats (the smaller on a tie). */
export function quantiseBeats(beats: number): Quantised {
  let value = NOTE_VALUES[0];
  let distance = Math.abs(beats - value);
  for (const v of NOTE_VALUES) {
    const d = Math.abs(beats - v);
    if (d < distance - EPS) {
      value = v;
      distance = d;
    }
  }
  return { value, loose: distance / value > LOOSE_RATIO + EPS };
}

function nearestValueDistance(beats: number): number {
  return Math.abs(beats - quantiseBeats(beats).value);
}

/**
 * Marks three successive notes as a triplet where that fits what was heard
 * clearly better than plain values. Rests and hand-set values never join a
 * triplet. Returns new notes; every old triplet mark is cleared first.
 */
export function findTriplets(notes: readonly MelodyNote[], secondsPerBeat: number): MelodyNote[] {
  const out = notes.map(withoutTuplet);
  for (let i = 0; i + 2 < out.length; ) {
    const window = out.slice(i, i + 3);
    if (window.some((n) => n.rest || n.edited)) {
      i++;
      continue;
    }
    const a = window.map((n) => n.seconds / secondsPerBeat);
    const r = a[0] + a[1] + a[2];
    let o = TRIPLET_GROUPS[0];
    for (const g of TRIPLET_GROUPS) if (Math.abs(r - g) < Math.abs(r - o) - EPS) o = g;
    if (Math.abs(r - o) / o > TRIPLET_WINDOW + EPS) {
      i++;
      continue;
    }
    const tripletError = a.reduce((sum, x) => sum + Math.abs(x - o / 3), 0) / o;
    const plainError = a.reduce((sum, x) => sum + nearestValueDistance(x), 0) / o;
    if (tripletError < TRIPLET_ADVANTAGE * plainError) {
      for (let k = i; k < i + 3; k++) out[k] = { ...out[k], beats: o / 3, loose: false, tuplet: 3 };
      i += 3;
    } else {
      i++;
    }
  }
  return out;
}

function withoutTuplet(note: MelodyNote): MelodyNote {
  if (note.tuplet === undefined) return note;
  const copy = { ...note };
  delete copy.tuplet;
  return copy;
}

function clampBpm(bpm: number): number {
  return Math.min(BPM_MAX, Math.max(BPM_MIN, bpm));
}

/** The note with its value quantised again from what was heard. */
function requantised(note: MelodyNote, secondsPerBeat: number): MelodyNote {
  const { value, loose } = quantiseBeats(note.seconds / secondsPerBeat);
  return { ...withoutTuplet(note), beats: value, loose };
}

/** Writes the melody again at another tempo; values set by hand stay. */
export function changeTempo(melody: EditableMelody, bpm: number): EditableMelody {
  const tempo = clampBpm(bpm);
  const s = 60 / tempo;
  const notes = melody.notes.map((n) => (n.edited ? n : requantised(n, s)));
  return { ...melody, bpm: tempo, bpmGuessed: false, notes: findTriplets(notes, s) };
}

// --- Corrections: each returns a new melody, or null when refused. ---------

function replaceNotes(melody: EditableMelody, notes: MelodyNote[]): EditableMelody {
  return { ...melody, notes };
}

function noteAt(melody: EditableMelody, i: number): MelodyNote | null {
  return Number.isInteger(i) && i >= 0 && i < melody.notes.length ? melody.notes[i] : null;
}

function withNote(melody: EditableMelody, i: number, note: MelodyNote): EditableMelody {
  const notes = melody.notes.slice();
  notes[i] = note;
  return replaceNotes(melody, notes);
}

function shiftQuarterTone(melody: EditableMelody, i: number, by: 1 | -1): EditableMelody | null {
  const note = noteAt(melody, i);
  if (!note || note.rest) return null;
  return withNote(melody, i, { ...note, qIndex: note.qIndex + by });
}

export function quarterToneUp(melody: EditableMelody, i: number): EditableMelody | null {
  return shiftQuarterTone(melody, i, 1);
}

export function quarterToneDown(melody: EditableMelody, i: number): EditableMelody | null {
  return shiftQuarterTone(melody, i, -1);
}

function stepValue(melody: EditableMelody, i: number, by: 1 | -1): EditableMelody | null {
  const note = noteAt(melody, i);
  if (!note) return null;
  let at = NOTE_VALUES.indexOf(note.beats);
  if (at < 0) at = NOTE_VALUES.indexOf(1);
  const next = at + by;
  if (next < 0 || next >= NOTE_VALUES.length) return null;
  // A value set by hand is no longer a third of a triplet.
  return withNote(melody, i, { ...withoutTuplet(note), beats: NOTE_VALUES[next], edited: true });
}

export function longer(melody: EditableMelody, i: number): EditableMelody | null {
  return stepValue(melody, i, 1);
}

export function shorter(melody: EditableMelody, i: number): EditableMelody | null {
  return stepValue(melody, i, -1);
}

function inPlayableRange(q: number): boolean {
  return q >= PLAYABLE_LOW && q <= PLAYABLE_HIGH;
}

export function toggleRest(melody: EditableMelody, i: number): EditableMelody | null {
  const note = noteAt(melody, i);
  if (!note) return null;
  if (!note.rest) return withNote(melody, i, { ...note, rest: true });
  return withNote(melody, i, {
    ...note,
    rest: false,
    qIndex: inPlayableRange(note.qIndex) ? note.qIndex : FALLBACK_Q,
  });
}

export function joinWithNext(melody: EditableMelody, i: number): EditableMelody | null {
  const first = noteAt(melody, i);
  const second = noteAt(melody, i + 1);
  if (!first || !second) return null;
  let base: MelodyNote;
  if (first.rest && second.rest) base = first;
  else if (first.rest) base = second;
  else if (second.rest) base = first;
  else base = second.seconds > first.seconds ? second : first;
  const joined: MelodyNote = {
    ...base,
    seconds: first.seconds + second.seconds,
    confidence: Math.min(first.confidence, second.confidence),
  };
  delete joined.tStart;
  delete joined.tEnd;
  if (first.tStart !== undefined) joined.tStart = first.tStart;
  if (second.tEnd !== undefined) joined.tEnd = second.tEnd;
  const note = requantised(joined, 60 / melody.bpm);
  const notes = melody.notes.slice();
  notes.splice(i, 2, note);
  return replaceNotes(melody, notes);
}

export function insertRestBefore(melody: EditableMelody, i: number): EditableMelody | null {
  if (!Number.isInteger(i) || i < 0 || i > melody.notes.length) return null;
  const next = melody.notes[i] ?? melody.notes[melody.notes.length - 1];
  const rest: MelodyNote = {
    qIndex: next ? next.qIndex : EMPTY_MELODY_Q,
    centsOffset: 0,
    seconds: 60 / melody.bpm,
    beats: 1,
    rest: true,
    confidence: 1,
    loose: false,
    edited: true,
  };
  const notes = melody.notes.slice();
  notes.splice(i, 0, rest);
  return replaceNotes(melody, notes);
}

export function removeNote(melody: EditableMelody, i: number): EditableMelody | null {
  if (!noteAt(melody, i)) return null;
  const notes = melody.notes.slice();
  notes.splice(i, 1);
  return replaceNotes(melody, notes);
}

/** Splits a note heard in the take at time t (seconds on the take's clock). */
export function cutNoteAt(melody: EditableMelody, i: number, t: number): EditableMelody | null {
  const note = noteAt(melody, i);
  if (!note || note.tStart === undefined || note.tEnd === undefined) return null;
  if (!(t - note.tStart > CUT_MARGIN + EPS && note.tEnd - t > CUT_MARGIN + EPS)) return null;
  const s = 60 / melody.bpm;
  const part = (tStart: number, tEnd: number, seconds: number): MelodyNote =>
    requantised({ ...note, seconds, tStart, tEnd }, s);
  // The second part keeps whatever release the note was held through.
  const first = t - note.tStart;
  const notes = melody.notes.slice();
  notes.splice(i, 1, part(note.tStart, t, first), part(t, note.tEnd, Math.max(note.seconds - first, note.tEnd - t)));
  return replaceNotes(melody, notes);
}

/** Whether the whole melody can move an octave up (+1) or down (−1). */
export function canMoveOctave(melody: EditableMelody, direction: 1 | -1): boolean {
  const sounding = melody.notes.filter((n) => !n.rest);
  return sounding.length > 0 && sounding.every((n) => inPlayableRange(n.qIndex + 24 * direction));
}

function moveOctave(melody: EditableMelody, direction: 1 | -1): EditableMelody | null {
  if (!canMoveOctave(melody, direction)) return null;
  return replaceNotes(
    melody,
    melody.notes.map((n) => ({ ...n, qIndex: n.qIndex + 24 * direction })),
  );
}

export function octaveUp(melody: EditableMelody): EditableMelody | null {
  return moveOctave(melody, 1);
}

export function octaveDown(melody: EditableMelody): EditableMelody | null {
  return moveOctave(melody, -1);
}

// --- Notation and playback --------------------------------------------------

/** The staff view's duration code of a note value ("q", "8d", "hr" …). */
export function staffDurationCode(beats: number, rest: boolean, triplet = false): string {
  const v = (triplet ? (beats * 3) / 2 : beats) + EPS;
  let code: string;
  if (v >= 4) code = 'w';
  else if (v >= 3) code = 'hd';
  else if (v >= 2) code = 'h';
  else if (v >= 1.5) code = 'qd';
  else if (v >= 1) code = 'q';
  else if (v >= 0.75) code = '8d';
  else if (v >= 0.5) code = '8';
  else code = '16';
  return rest ? `${code}r` : code;
}

/** Index ranges [first, last] of the triplet groups: every three successive triplet notes. */
export function tripletGroupsOf(notes: readonly MelodyNote[]): [number, number][] {
  const groups: [number, number][] = [];
  let run = 0;
  notes.forEach((n, i) => {
    run = n.tuplet === 3 ? run + 1 : 0;
    if (run === 3) {
      groups.push([i - 2, i]);
      run = 0;
    }
  });
  return groups;
}

export interface PlannedNote {
  qIndex: number;
  startMs: number;
  lengthMs: number;
}

/** The sounding notes of one melody command: start times from the written values, a small gap after each. */
export function playbackPlan(melody: EditableMelody): PlannedNote[] {
  const plan: PlannedNote[] = [];
  let at = 0;
  for (const note of melody.notes) {
    const duration = roundHalfUp((note.beats * 60000) / melody.bpm);
    if (!note.rest) {
      plan.push({ qIndex: note.qIndex, startMs: at, lengthMs: Math.max(PLAYBACK_MIN_MS, duration - PLAYBACK_GAP_MS) });
    }
    at += duration;
  }
  return plan;
}
