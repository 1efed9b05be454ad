import { describe, expect, it } from 'vitest';
import { instrumentById, playableRange } from '../../music/index.ts';
import { roomsTexts } from '../../messages/rooms.ts';
import { framesOf } from '../../testaudio/frames.ts';
import {
  checkPhrase,
  noteCountWords,
  phraseMakerFor,
  phraseSummary,
  phraseWarnings,
  putChoice,
  readPhrase,
  savedScoreId,
  scoreExerciseId,
  scoreSavePayload,
} from './phrase.ts';

const p = roomsTexts.classroom.phrase;
const OUD = instrumentById('oud');
const { low, high } = playableRange(OUD);
const note = (q: number, beats = 1) => ({ qIndex: q, beats, rest: false, centsOffset: 0, seconds: 0.5, confidence: 0.9, loose: false, edited: false });
const rest = (beats = 1) => ({ ...note(low, beats), rest: true });

describe('counting the notes heard', () => {
  it.each([
    [1, 'arabic', 'نغمة واحدة'],
    [2, 'arabic', 'نغمتان'],
    [3, 'arabic', '٣ نغمات'],
    [10, 'arabic', '١٠ نغمات'],
    [11, 'arabic', '١١ نغمة'],
    [0, 'arabic', '٠ نغمة'],
    [100, 'arabic', '١٠٠ نغمة'],
    [103, 'arabic', '١٠٣ نغمات'],
    [110, 'western', '110 نغمات'],
    [111, 'western', '111 نغمة'],
  ] as const)('%d notes read "%s" … %s', (n, digits, words) => {
    expect(noteCountWords(n, digits)).toBe(words);
  });

  it('counts sounding notes only, and says when the tempo was guessed', () => {
    const notes = [note(low + 10), rest(), note(low + 12), note(low + 14)];
    expect(phraseSummary({ notes, bpmGuessed: true }, 'arabic')).toBe('٣ نغمات' + p.guessed);
    expect(phraseSummary({ notes, bpmGuessed: false }, 'arabic')).toBe('٣ نغمات');
  });
});

describe('reading the teacher’s take', () => {
  it('writes the notes played on the class instrument, with a tempo of its own guessing', () => {
    const frames = framesOf([
      { s: 0.2, q: null },
      { s: 0.5, q: 110 },
      { s: 0.1, q: null },
      { s: 0.5, q: 114 },
      { s: 0.1, q: null },
      { s: 0.5, q: 118 },
      { s: 0.3, q: null },
    ]);
    const melody = readPhrase({ frames, onsets: [] }, OUD, 440);
    expect(melody.notes.filter((n) => !n.rest).map((n) => n.qIndex)).toEqual([110, 114, 118]);
    expect(melody.bpmGuessed).toBe(true);
  });
});

describe('what the maker warns about and offers', () => {
  it.each([
    ['one note', [note(low + 10)], { tooFew: true, outside: 0 }, 'none', [p.tooFew]],
    ['nothing', [], { tooFew: true, outside: 0 }, 'none', [p.tooFew]],
    ['two notes in reach', [note(low), note(high)], { tooFew: false, outside: 0 }, 'put', []],
    [
      'two beyond reach',
      [note(low - 2), note(low + 10), note(high + 2), note(high)],
      { tooFew: false, outside: 2 },
      'dropAndPut',
      ['٢ من نغماتك خارج مدى آلة الصفّ. ضعها بعد إسقاطها، أو أعد العزف داخل المدى.'],
    ],
  ] as const)('%s', (_, notes, check, choice, warnings) => {
    const got = checkPhrase(
      notes.map((n) => ({ q: n.qIndex, beats: n.beats, rest: n.rest })),
      OUD,
    );
    expect(got).toEqual(check);
    expect(putChoice(got)).toBe(choice);
    expect(phraseWarnings(got, 'arabic')).toEqual(warnings);
  });

  it('is offered on oud and violin lessons only', () => {
    expect(['oud', 'violin', 'oud6', 'qanun', 'voice'].filter(phraseMakerFor)).toEqual(['oud', 'violin']);
  });
});

describe('the save and the set', () => {
  const melody = { bpm: 84, notes: [note(low + 4, 1), rest(0.5), note(high + 4, 1), note(low + 8, 2)] };

  it('sends the trimmed name, the tempo as not stated, and every note as played', () => {
    expect(scoreSavePayload('  صعود راست  ', melody, OUD, false)).toEqual({
      title: 'صعود راست',
      bpm: 84,
      bpmStated: false,
      notes: [
        { q: low + 4, beats: 1, rest: false },
        { q: low, beats: 0.5, rest: true },
        { q: high + 4, beats: 1, rest: false },
        { q: low + 8, beats: 2, rest: false },
      ],
    });
  });

  it('drops the notes beyond reach, their time going to the note before, and names an unnamed phrase', () => {
    expect(scoreSavePayload('   ', melody, OUD, true)).toEqual({
      title: p.untitled,
      bpm: 84,
      bpmStated: false,
      notes: [
        { q: low + 4, beats: 1, rest: false },
        { q: low, beats: 1.5, rest: true },
        { q: low + 8, beats: 2, rest: false },
      ],
    });
  });

  it.each([
    [{ score: { id: 42 } }, 42],
    [{ score: { id: '42' } }, null],
    [{ score: {} }, null],
    [{}, null],
    [null, null],
    [{ score: { id: Number.NaN } }, null],
  ])('reads the saved id from %j as %s', (value, id) => {
    expect(savedScoreId(value)).toBe(id);
  });

  it('names a saved score as the lesson exercise', () => {
    expect(scoreExerciseId(42)).toBe('score:42');
  });
});
