import { framesOf, HOP, plucked, type TakePart } from '../testaudio/frames.ts';
import { describe, expect, it } from 'vitest';
import type { OnsetEvent, PitchFrame } from '../engine/types.ts';
import { frequencyOfQ, instrumentById } from '../music/index.ts';
import {
  canMoveOctave,
  changeTempo,
  cutNoteAt,
  findTriplets,
  guessTempo,
  insertRestBefore,
  joinWithNext,
  longer,
  NOTE_VALUES,
  octaveDown,
  octaveUp,
  playbackPlan,
  quantiseBeats,
  quarterToneDown,
  quarterToneUp,
  removeNote,
  shorter,
  staffDurationCode,
  toggleRest,
  transcribe,
  transcriptionConfigFor,
  tripletGroupsOf,
  type EditableMelody,
  type MelodyNote,
  type TranscribeInput,
  type TranscriptionSource,
} from './transcribe.ts';

const DT = HOP;
const OUD = instrumentById('oud');
const VIOLIN = instrumentById('violin');

const take = (...parts: TakePart[]) => framesOf(parts);

function read(frames: PitchFrame[], options: Partial<TranscribeInput> = {}): EditableMelody {
  return transcribe({ frames, onsets: [], source: 'oud', refA4: 440, smooth: false, instrument: OUD, ...options });
}

function note(fields: Partial<MelodyNote> = {}): MelodyNote {
  return {
    qIndex: 120,
    centsOffset: 0,
    seconds: 0.5,
    beats: 1,
    rest: false,
    confidence: 0.9,
    loose: false,
    edited: false,
    ...fields,
  };
}

function melody(notes: MelodyNote[], bpm = 120): EditableMelody {
  return deepFreeze({ bpm, bpmGuessed: false, notes });
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    for (const v of Object.values(value)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

describe('transcriptionConfigFor', () => {
  it.each<[TranscriptionSource, string, object]>([
    ['voice', 'oud', { segmentToleranceCents: 35, minConfidence: 0.7, minNoteSeconds: 0.14, onsetsSeparateNotes: false }],
    ['song', 'oud', { segmentToleranceCents: 35, minConfidence: 0.62, minNoteSeconds: 0.12, onsetsSeparateNotes: false }],
    ['voice', 'violin', { segmentToleranceCents: 35, minConfidence: 0.7, minNoteSeconds: 0.14 }],
    ['oud', 'oud', { segmentToleranceCents: 30, minConfidence: 0.85, minNoteSeconds: 0.08, onsetsSeparateNotes: true }],
    ['oud', 'violin', { segmentToleranceCents: 42, minConfidence: 0.85, minNoteSeconds: 0.08, onsetsSeparateNotes: false }],
  ])('source %s on the %s', (source, id, expected) => {
    const config = transcriptionConfigFor(source, instrumentById(id));
    expect(config).toMatchObject(expected);
    expect(config.pitch).toEqual({ excellentCents: 15, goodCents: 25 });
  });
});

describe('transcribe', () => {
  // Silence between the notes is quiet, as a capture's is.
  const fourNotes = take(
    { s: 0.45, q: 120 },
    { s: 0.05, q: null, rms: 0 },
    { s: 0.45, q: 124 },
    { s: 0.05, q: null, rms: 0 },
    { s: 0.45, q: 127 },
    { s: 0.05, q: null, rms: 0 },
    { s: 0.45, q: 130 },
  );

  it('guesses 120 from four steady notes 0.5 s apart and writes four quarter notes as heard', () => {
    const m = read(fourNotes);
    expect(m).toMatchObject({ bpm: 120, bpmGuessed: true });
    expect(m.notes.map((n) => [n.qIndex, n.beats, n.rest, n.loose])).toEqual([
      [120, 1, false, false],
      [124, 1, false, false],
      [127, 1, false, false],
      [130, 1, false, false],
    ]);
    expect(m.notes[1]).toMatchObject({ tStart: expect.closeTo(0.5029, 9), confidence: expect.closeTo(0.9, 9) });
    // Each note is held through its short release to the next start; the last has none.
    expect(m.notes[1].seconds).toBeCloseTo(m.notes[2].tStart! - m.notes[1].tStart!, 12);
    expect(m.notes[3].seconds).toBeCloseTo(m.notes[3].tEnd! - m.notes[3].tStart!, 12);
    expect(m.smoothing).toBeUndefined();
  });

  it('writes detached quarters as quarters: a release shorter than half a beat is no lost time', () => {
    // Four notes sounding 0.28 s of every 0.5 s: read by their sound alone they
    // would be eighths, and the line half as long as played, with no rest anywhere.
    const gapFrames = { s: 0.22, q: null, rms: 0 };
    const detached = take({ s: 0.28, q: 120 }, gapFrames, { s: 0.28, q: 124 }, gapFrames, { s: 0.28, q: 127 }, gapFrames, { s: 0.5, q: 130 });
    const m = read(detached, { bpm: 120 });
    expect(m.notes.map((n) => [n.qIndex, n.beats, n.rest])).toEqual([
      [120, 1, false],
      [124, 1, false],
      [127, 1, false],
      [130, 1, false],
    ]);
    // A later tempo change rounds the held lengths again, not the sounding ones.
    expect(changeTempo(m, 60).notes.map((n) => n.beats)).toEqual([0.5, 0.5, 0.5, 0.5]);
  });

  it.each<[string, number | null | undefined, number, boolean]>([
    ['no tempo', null, 120, true],
    ['the metronome at 100', 100, 100, false],
    ['the metronome at 208', 208, 208, false],
  ])('with %s takes bpm %s', (_name, bpm, expected, guessed) => {
    expect(read(fourNotes, { bpm })).toMatchObject({ bpm: expected, bpmGuessed: guessed });
  });

  it('falls back to a guessed 90 when the take gives no tempo', () => {
    expect(read(take({ s: 0.45, q: 120 }, { s: 0.05, q: null }, { s: 0.45, q: 124 }))).toMatchObject({
      bpm: 90,
      bpmGuessed: true,
    });
  });

  // 24 silent frames: the gap from the first note's last frame to the second's first is 25 × 10.7 ms.
  const gap = 25 * DT;
  it.each([
    [0.5, true],
    [0.4, false],
  ])('writes a rest for a gap of %s beat: %s', (beatsOfGap, rest) => {
    const frames = take({ s: 0.3, q: 120 }, { s: 24 * DT, q: null, rms: 0 }, { s: 0.3, q: 124 });
    const m = read(frames, { bpm: (60 * beatsOfGap) / gap });
    if (!rest) {
      expect(m.notes.map((n) => n.rest)).toEqual([false, false]);
      return;
    }
    expect(m.notes.map((n) => n.rest)).toEqual([false, true, false]);
    expect(m.notes[1]).toMatchObject({ qIndex: 120, beats: 0.5, confidence: 1, seconds: expect.closeTo(gap, 9) });
  });

  it.each<[string, TranscriptionSource, string, PitchFrame[], OnsetEvent[], number]>([
    ['an oud splits a held note at an attack', 'oud', 'oud', take({ s: 0.6, q: 120 }), [{ t: 0.3, strength: 1 }], 2],
    ['a violin does not', 'oud', 'violin', take({ s: 0.6, q: 120 }), [{ t: 0.3, strength: 1 }], 1],
    ['a hummed take never splits at attacks', 'voice', 'oud', take({ s: 0.6, q: 120 }), [{ t: 0.3, strength: 1 }], 1],
    ['a violin keeps 40 cents within its window', 'oud', 'violin', take({ s: 0.3, q: 120 }, { s: 0.3, q: 120.8 }), [], 1],
    ['an oud splits at 40 cents', 'oud', 'oud', take({ s: 0.3, q: 120 }, { s: 0.3, q: 120.8 }), [], 2],
    ['a hum drops a 0.13 s note', 'voice', 'oud', take({ s: 0.13, q: 120 }), [], 0],
    ['a song keeps a 0.13 s note', 'song', 'oud', take({ s: 0.13, q: 120 }), [], 1],
    ['a hum ignores confidence 0.65', 'voice', 'oud', take({ s: 0.4, q: 120, conf: 0.65 }), [], 0],
    ['a song hears confidence 0.65', 'song', 'oud', take({ s: 0.4, q: 120, conf: 0.65 }), [], 1],
  ])('segments with the source settings: %s', (_name, source, id, frames, onsets, count) => {
    const m = read(plucked(frames, onsets.map((o) => o.t)), { source, onsets, instrument: instrumentById(id) });
    expect(m.notes.filter((n) => !n.rest)).toHaveLength(count);
  });

  // Shorter than a note, the dip is bridged by the cutting itself; the smoothing still repairs it.
  const octaveDip = take({ s: 0.3, q: 120 }, { s: 0.05, q: 96 }, { s: 0.3, q: 120 });
  const loudGap = take({ s: 0.3, q: 120 }, { s: 0.1, q: null }, { s: 0.3, q: 120 });
  it.each<[string, PitchFrame[], Partial<TranscribeInput>, number, number | undefined]>([
    ['a hum with an octave slip, smoothed', octaveDip, { source: 'voice', smooth: true }, 1, 1],
    ['the same hum unsmoothed', octaveDip, { source: 'voice', smooth: false }, 1, undefined],
    ['the instrument, never smoothed', octaveDip, { source: 'oud', smooth: true }, 1, undefined],
    ['a hum with a loud gap', loudGap, { source: 'voice', smooth: true }, 2, 2],
    ['a song with a loud gap (any breath counts)', loudGap, { source: 'song', smooth: true }, 1, 2],
    ['a song whose knobs ask for quiet breaths', loudGap, { source: 'song', smooth: true, knobs: { breathQuiet: 0.6 } }, 2, 2],
  ])('smooths only sung takes: %s', (_name, frames, options, notes, unsmoothed) => {
    const m = read(frames, options);
    expect(m.notes.filter((n) => !n.rest)).toHaveLength(notes);
    expect(m.unsmoothedNotes).toBe(unsmoothed);
    if (unsmoothed === undefined) expect(m.smoothing).toBeUndefined();
    else expect(m.smoothing).toMatchObject({ idle: false, steadyRuns: notes });
  });

  it('reads a two-frame hum unsmoothed, with an idle report', () => {
    const m = read(take({ s: 2 * DT, q: 120 }), { source: 'voice', smooth: true });
    expect(m.notes).toEqual([]);
    expect(m.smoothing?.idle).toBe(true);
    expect(m.unsmoothedNotes).toBe(0);
  });
});

describe('guessTempo', () => {
  const starts = (...ts: number[]) => ts.map((tStart) => ({ tStart }));
  const every = (interval: number, count: number) => starts(...Array.from({ length: count }, (_, i) => i * interval));
  it.each<[string, { tStart: number }[], number | null]>([
    ['starts 0.5 s apart', every(0.5, 4), 120],
    ['starts 0.25 s apart (folded to 0.5 s)', every(0.25, 4), 120],
    ['starts 1.6 s apart (folded to 0.8 s, 75 rounds to the even 76)', every(1.6, 4), 76],
    ['starts 0.7 s apart (85.7 rounds to the even 86)', every(0.7, 5), 86],
    ['starts 0.2 s apart (doubled to 0.4 s)', every(0.2, 6), 150],
    ['a long pause ignored among steady starts', starts(0, 0.5, 1, 1.5, 4), 120],
    ['too irregular', starts(0, 0.3, 1, 1.2, 2.1, 2.3), null],
    ['fewer than four notes', every(0.5, 3), null],
    ['fewer than three usable intervals', starts(0, 0.5, 1, 3.5, 6), null],
  ])('%s → %s', (_name, notes, expected) => {
    expect(guessTempo(notes)).toBe(expected);
  });
});

describe('quantiseBeats', () => {
  it.each([
    [1.2, 1, false],
    [1.25, 1, true],
    [0.9, 1, false],
    [1.75, 1.5, false],
    [0.375, 0.25, true],
    [0.1, 0.25, true],
    [4.8, 4, false],
    [5, 4, true],
  ])('%s beats → %s (loose %s)', (beats, value, loose) => {
    expect(quantiseBeats(beats)).toEqual({ value, loose });
  });
});

describe('findTriplets', () => {
  const s = 0.5;
  const inBeats = (...beats: number[]) =>
    beats.map((b) => note({ seconds: b * s, ...quantiseBeatsAsNote(b) }));
  const quantiseBeatsAsNote = (b: number) => {
    const { value, loose } = quantiseBeats(b);
    return { beats: value, loose };
  };

  it.each<[string, MelodyNote[], (number | undefined)[]]>([
    ['0.34, 0.33, 0.33 beats fill one beat', inBeats(0.34, 0.33, 0.33), [1 / 3, 1 / 3, 1 / 3]],
    ['0.17, 0.17, 0.16 fill half a beat', inBeats(0.17, 0.17, 0.16), [1 / 6, 1 / 6, 1 / 6]],
    ['three quarter notes', inBeats(1, 1, 1), [undefined, undefined, undefined]],
    ['0.5, 0.25, 0.25 are plain values', inBeats(0.5, 0.25, 0.25), [undefined, undefined, undefined]],
    [
      'the scan goes on after a triplet',
      inBeats(0.34, 0.33, 0.33, 0.34, 0.33),
      [1 / 3, 1 / 3, 1 / 3, undefined, undefined],
    ],
    ['a rest never joins', [...inBeats(0.34, 0.33), note({ seconds: 0.165, beats: 0.25, rest: true })], [undefined, undefined, undefined]],
    ['a hand-set value never joins', [...inBeats(0.34, 0.33), note({ seconds: 0.165, beats: 0.25, edited: true })], [undefined, undefined, undefined]],
  ])('%s', (_name, notes, triplets) => {
    const out = findTriplets(deepFreeze(notes), s);
    triplets.forEach((value, i) => {
      if (value === undefined) {
        expect(out[i].tuplet).toBeUndefined();
        expect(out[i].beats).toBe(notes[i].beats);
      } else {
        expect(out[i]).toMatchObject({ beats: expect.closeTo(value, 12), tuplet: 3, loose: false });
      }
    });
  });

  it('clears an old triplet mark that no longer fits', () => {
    const out = findTriplets([note({ tuplet: 3 }), note({ tuplet: 3 }), note({ tuplet: 3 })], s);
    expect(out.every((n) => !('tuplet' in n))).toBe(true);
  });
});

describe('changeTempo', () => {
  it('writes every value again from what was heard, except those set by hand', () => {
    const m = melody([note({ seconds: 0.5, beats: 1 }), note({ seconds: 0.5, beats: 2, edited: true }), note({ seconds: 0.5, beats: 1, rest: true })]);
    const slower = changeTempo({ ...m, bpmGuessed: true }, 60);
    expect(slower.bpm).toBe(60);
    expect(slower.bpmGuessed).toBe(false);
    expect(slower.notes.map((n) => n.beats)).toEqual([0.5, 2, 0.5]);
  });

  it.each([
    [300, 200],
    [10, 40],
  ])('clamps %s to %s', (bpm, clamped) => {
    expect(changeTempo(melody([note()]), bpm).bpm).toBe(clamped);
  });

  it('finds triplets at the new tempo', () => {
    // 0.17 s each: eighth notes at 90, a triplet of one beat at 60.
    const m = melody([note({ seconds: 0.34 }), note({ seconds: 0.33 }), note({ seconds: 0.33 })]);
    expect(changeTempo(m, 60).notes.every((n) => n.tuplet === 3)).toBe(true);
    expect(changeTempo(m, 90).notes.every((n) => n.tuplet === undefined && n.beats === 0.5)).toBe(true);
  });
});

describe('corrections', () => {
  const m = melody([
    note({ qIndex: 120, tStart: 1, tEnd: 2, seconds: 1, beats: 2 }),
    note({ qIndex: 124, rest: true, confidence: 1 }),
    note({ qIndex: 127, beats: 4 }),
    note({ qIndex: 130, beats: 0.25 }),
  ]);

  it('moves a note a quarter tone, never a rest', () => {
    expect(quarterToneUp(m, 0)?.notes[0].qIndex).toBe(121);
    expect(quarterToneDown(m, 0)?.notes[0].qIndex).toBe(119);
    expect(quarterToneUp(m, 1)).toBeNull();
    expect(quarterToneDown(m, 4)).toBeNull();
    expect(m.notes[0].qIndex).toBe(120);
  });

  it.each<[string, (m: EditableMelody, i: number) => EditableMelody | null, number, number | null]>([
    ['a half note longer', longer, 0, 3],
    ['a half note shorter', shorter, 0, 1.5],
    ['a whole note longer', longer, 2, null],
    ['a sixteenth shorter', shorter, 3, null],
  ])('steps %s', (_name, step, i, value) => {
    const out = step(m, i);
    if (value === null) expect(out).toBeNull();
    else expect(out?.notes[i]).toMatchObject({ beats: value, edited: true });
  });

  it('steps a triplet value as if it were one beat and drops its mark', () => {
    const out = longer(melody([note({ beats: 1 / 3, tuplet: 3 })]), 0);
    expect(out?.notes[0].beats).toBe(1.5);
    expect(out?.notes[0].tuplet).toBeUndefined();
  });

  it.each([
    [100, 100],
    [66, 66],
    [173, 173],
    [65, 96],
    [174, 96],
  ])('turns a rest at %s into a note at %s', (q, expected) => {
    const out = toggleRest(melody([note({ qIndex: q, rest: true })]), 0);
    expect(out?.notes[0]).toMatchObject({ rest: false, qIndex: expected });
    expect(toggleRest(out!, 0)?.notes[0]).toMatchObject({ rest: true, qIndex: expected });
  });

  it.each<[string, MelodyNote, MelodyNote, Partial<MelodyNote>]>([
    [
      'a 0.5 s rest with a 0.3 s note takes the note',
      note({ qIndex: 124, rest: true, seconds: 0.5, confidence: 1, tStart: 1, tEnd: 1.5 }),
      note({ qIndex: 130, seconds: 0.3, confidence: 0.8, tStart: 1.5, tEnd: 1.8, tuplet: 3 }),
      { qIndex: 130, rest: false, seconds: 0.8, beats: 1.5, confidence: 0.8, tStart: 1, tEnd: 1.8 },
    ],
    [
      'two notes take the longer',
      note({ qIndex: 120, seconds: 0.2, centsOffset: 5 }),
      note({ qIndex: 126, seconds: 0.3, centsOffset: -7 }),
      { qIndex: 126, centsOffset: -7, beats: 1 },
    ],
    ['two equal notes take the first', note({ qIndex: 120, seconds: 0.25 }), note({ qIndex: 126, seconds: 0.25 }), { qIndex: 120 }],
    ['two rests stay a rest', note({ rest: true, seconds: 0.25 }), note({ rest: true, seconds: 0.25, qIndex: 140 }), { rest: true, qIndex: 120 }],
  ])('joins %s', (_name, first, second, expected) => {
    const out = joinWithNext(melody([first, second], 120), 0);
    expect(out?.notes).toHaveLength(1);
    expect(out?.notes[0]).toMatchObject({ ...expected, seconds: expect.closeTo(first.seconds + second.seconds, 12) });
    expect(out?.notes[0].tuplet).toBeUndefined();
  });

  it('joins only with a next note, and keeps no times the notes did not have', () => {
    expect(joinWithNext(m, 3)).toBeNull();
    const joined = joinWithNext(m, 0)!.notes[0];
    expect(joined.tStart).toBe(1);
    expect('tEnd' in joined).toBe(false);
  });

  it.each<[string, EditableMelody, number, number | null]>([
    ['before a note takes its pitch', m, 2, 127],
    ['at the end takes the last pitch', m, 4, 130],
    ['in an empty melody sits on C4', melody([]), 0, 120],
    ['past the end is refused', m, 5, null],
  ])('inserts a one-beat rest %s', (_name, base, i, q) => {
    const out = insertRestBefore(base, i);
    if (q === null) return expect(out).toBeNull();
    expect(out?.notes).toHaveLength(base.notes.length + 1);
    expect(out?.notes[i]).toEqual({
      qIndex: q,
      centsOffset: 0,
      seconds: 60 / base.bpm,
      beats: 1,
      rest: true,
      confidence: 1,
      loose: false,
      edited: true,
    });
  });

  it('removes a note', () => {
    expect(removeNote(m, 1)?.notes.map((n) => n.qIndex)).toEqual([120, 127, 130]);
    expect(removeNote(m, -1)).toBeNull();
  });

  it.each<[number, number, [number, number] | null]>([
    [0, 1.5, [0.5, 0.5]],
    [0, 1.25, [0.25, 0.75]],
    [0, 1.03, [0.03, 0.97]],
    [0, 1.02, null],
    [0, 1.98, null],
    [2, 1.5, null],
  ])('cuts note %s at %s s', (i, t, seconds) => {
    const out = cutNoteAt(melody(m.notes, 60), i, t);
    if (seconds === null) return expect(out).toBeNull();
    expect(out?.notes).toHaveLength(5);
    const [a, b] = out!.notes;
    expect([a.seconds, b.seconds].map((x) => Math.round(x * 1000) / 1000)).toEqual(seconds);
    expect([a.beats, b.beats]).toEqual(seconds.map((x) => quantiseBeats(x).value));
    expect([a.tStart, a.tEnd, b.tStart, b.tEnd]).toEqual([1, t, t, 2]);
    expect([a.qIndex, b.qIndex]).toEqual([120, 120]);
  });

  it.each<[string, number[], 1 | -1, boolean]>([
    ['up to 173', [120, 149], 1, true],
    ['up past 173', [120, 150], 1, false],
    ['down to 66', [90, 130], -1, true],
    ['down past 66', [89, 130], -1, false],
    ['with only rests', [], 1, false],
  ])('allows an octave move %s: %s', (_name, qs, direction, allowed) => {
    const base = melody([...qs.map((qIndex) => note({ qIndex })), note({ qIndex: 180, rest: true })]);
    expect(canMoveOctave(base, direction)).toBe(allowed);
    const out = direction === 1 ? octaveUp(base) : octaveDown(base);
    if (!allowed) return expect(out).toBeNull();
    expect(out?.notes.map((n) => n.qIndex)).toEqual([...qs, 180].map((q) => q + 24 * direction));
  });
});

describe('staffDurationCode', () => {
  it.each<[number, boolean, boolean, string]>([
    [4, false, false, 'w'],
    [3, false, false, 'hd'],
    [2, false, false, 'h'],
    [1.5, false, false, 'qd'],
    [1, false, false, 'q'],
    [0.75, false, false, '8d'],
    [0.5, false, false, '8'],
    [0.25, false, false, '16'],
    [1, true, false, 'qr'],
    [0.5, true, false, '8r'],
    [4, true, false, 'wr'],
    [1 / 3, false, true, '8'],
    [1 / 6, false, true, '16'],
    [2 / 3, false, true, 'q'],
    [1 / 3, true, true, '8r'],
  ])('%s beats, rest %s, triplet %s → %s', (beats, rest, triplet, code) => {
    expect(staffDurationCode(beats, rest, triplet)).toBe(code);
  });

  it('groups every three successive triplet notes', () => {
    const t = note({ beats: 1 / 3, tuplet: 3 });
    expect(tripletGroupsOf([note(), t, t, t, t, t, t, note(), t])).toEqual([
      [1, 3],
      [4, 6],
    ]);
  });

  it('covers every note value', () => {
    expect(NOTE_VALUES.map((v) => staffDurationCode(v, false))).toEqual(['16', '8', '8d', 'q', 'qd', 'h', 'hd', 'w']);
  });
});

describe('playbackPlan', () => {
  it('starts each sounding note after the written values before it, 30 ms short but at least 120 ms', () => {
    const m = melody(
      [
        note({ qIndex: 120, beats: 1 }),
        note({ qIndex: 122, beats: 0.5, rest: true }),
        note({ qIndex: 124, beats: 0.25 }),
        note({ qIndex: 126, beats: 1 / 3, tuplet: 3 }),
        note({ qIndex: 128, beats: 1 / 3, tuplet: 3 }),
      ],
      120,
    );
    expect(playbackPlan(m)).toEqual([
      { qIndex: 120, startMs: 0, lengthMs: 470 },
      { qIndex: 124, startMs: 750, lengthMs: 120 },
      { qIndex: 126, startMs: 875, lengthMs: 137 },
      { qIndex: 128, startMs: 1042, lengthMs: 137 },
    ]);
  });
});
