import { describe, expect, it } from 'vitest';
import { parseNoteSpec } from '../music/index.ts';
import {
  alignNotes,
  bestOfAttempts,
  expectedNotesFor,
  gradeAttempt,
  isGrade,
  pitchGradeOf,
  splitAttempts,
  timingGradeOf,
  type ExpectedNote,
  type GradeOptions,
} from './grading.ts';
import { DEFAULT_GRADING_CONFIG, type GradingConfig, type PlayedNote } from './segmentation.ts';

const expectedOf = (specs: string, metronome?: { bpm: number; beatsPerNote: number }): ExpectedNote[] =>
  expectedNotesFor(specs.split(' ').map(parseNoteSpec), { metronome });

const C4 = 120;
const D4 = 124;
const E4 = 128;
const X = 131; // F quarter-sharp: neither D nor E
const CDE = expectedOf('C4 D4 E4');

/** Played notes half a second apart unless times are given. */
function playedOf(notes: readonly (number | Partial<PlayedNote>)[], start = 0): PlayedNote[] {
  return notes.map((n, i) => ({
    qIndex: 0,
    centsOffset: 0,
    tStart: start + i * 0.5,
    tEnd: start + i * 0.5 + 0.4,
    conf: 0.95,
    ...(typeof n === 'number' ? { qIndex: n } : n),
  }));
}

const TITLE = 'سلّم دو الكبير';
const options = (over: Partial<GradeOptions> = {}): GradeOptions => ({
  config: DEFAULT_GRADING_CONFIG,
  titleAr: TITLE,
  timingEnabled: false,
  t0: 0,
  family: 'plucked',
  ...over,
});
const withPass = (passScore: number): GradingConfig => ({ ...DEFAULT_GRADING_CONFIG, passScore });

describe('expectedNotesFor', () => {
  it('names each note and leaves timing out without a metronome', () => {
    const [note] = expectedOf('Ed4');
    expect(note).toEqual({ qIndex: 127, nameAr: 'مي نصف بيمول (سيكاه)', latin: 'E\u{1D133}4', letter: 2 });
  });

  it('places notes after two count-in bars of four beats', () => {
    const notes = expectedOf('C4 D4 E4', { bpm: 120, beatsPerNote: 2 });
    expect(notes.map((n) => n.beats)).toEqual([2, 2, 2]);
    // Half a second per beat: 8 count-in beats, then a note every 2 beats.
    expect(notes.map((n) => n.tExpected)).toEqual([4, 5, 6]);
  });
});

describe('alignNotes', () => {
  it.each<[string, number[], number[], (number | null)[], [number, number][]]>([
    ['the same notes pair in order', [C4, D4, E4], [C4, D4, E4], [0, 1, 2], []],
    ['a skipped note stays unpaired', [C4, D4, E4], [C4, E4], [0, null, 1], []],
    ['an inserted note is an extra', [C4, D4, E4], [C4, X, D4, E4], [0, 2, 3], [[1, 0]]],
    ['an unknown note in a gap is a wrong note', [C4, D4, E4], [C4, X, E4], [0, 1, 2], []],
    ['an extra before the first note follows index −1', [C4, D4, E4], [X, C4, D4, E4], [1, 2, 3], [[0, -1]]],
    ['swapped notes miss the first and leave an extra', [C4, D4], [D4, C4], [null, 0], [[1, 1]]],
    ['leftover played notes follow the last expected', [C4], [C4, D4, E4], [0], [[1, 0], [2, 0]]],
    ['leftover expected notes stay unpaired', [C4, D4, E4], [C4], [0, null, null], []],
    ['without expected notes every played note is an extra', [], [C4, D4], [], [[0, -1], [1, -1]]],
    ['without played notes nothing pairs', [C4, D4], [], [null, null], []],
  ])('%s', (_, expected, played, pairing, extras) => {
    const got = alignNotes(
      played.map((qIndex) => ({ qIndex })),
      expected.map((qIndex) => ({ qIndex })),
    );
    expect(got.pairing).toEqual(pairing);
    expect(got.extras).toEqual(extras.map(([playedIndex, afterIndex]) => ({ playedIndex, afterIndex })));
  });
});

describe('grades', () => {
  it.each([
    [0, 'excellent'],
    [15, 'excellent'],
    [-15, 'excellent'],
    [15.1, 'good'],
    [25, 'good'],
    [-25, 'good'],
    [25.1, 'review'],
    [50, 'review'],
  ])('pitch error of %d cents is %s', (cents, grade) => {
    expect(pitchGradeOf(cents, DEFAULT_GRADING_CONFIG)).toBe(grade);
  });

  it.each([
    [-0.06, 'excellent'],
    [0.06, 'excellent'],
    [-0.061, 'good'],
    [0.12, 'good'],
    [0.121, 'review'],
  ])('timing error of %d s is %s', (seconds, grade) => {
    expect(timingGradeOf(seconds, DEFAULT_GRADING_CONFIG)).toBe(grade);
  });

  // A follow-along degree mark is a grade only once the note is finished.
  it.each<[unknown, boolean]>([
    ['excellent', true],
    ['good', true],
    ['review', true],
    ['current', false],
    ['pending', false],
    ['skipped', false],
    ['ممتاز', false],
    [null, false],
    [undefined, false],
  ])('%s is a grade: %s', (value, want) => {
    expect(isGrade(value)).toBe(want);
  });
});

describe('gradeAttempt', () => {
  it('scores a clean take 100 with the perfect headline', () => {
    const r = gradeAttempt(playedOf([{ qIndex: C4, centsOffset: -14 }, D4, { qIndex: E4, centsOffset: 15 }]), CDE, options());
    expect(r.score).toBe(100);
    expect(r.passed).toBe(true);
    expect(r.verdicts.map((v) => [v.outcome, v.pitchGrade])).toEqual([
      ['matched', 'excellent'],
      ['matched', 'excellent'],
      ['matched', 'excellent'],
    ]);
    expect(r.headlineAr).toBe(`ممتاز! أدّيت «${TITLE}» بلا خطأ واحد ✅`);
    expect(r.weakest).toBeNull();
    expect(r.verdicts[0].messageAr).toBe('أحسنت — دو (راست) مضبوطة تماماً');
  });

  it.each([
    ['at the end', [C4, D4, E4, X], 2],
    ['in the middle', [C4, X, D4, E4], 0],
    ['before the first note', [X, C4, D4, E4], -1],
  ])('keeps 100 with an extra note %s but loses the perfect headline', (_, played, afterIndex) => {
    const r = gradeAttempt(playedOf(played), CDE, options());
    expect(r.score).toBe(100);
    expect(r.headlineAr).toBe(`أحسنت — اجتزت «${TITLE}» بنتيجة ١٠٠٪`);
    expect(r.extras).toHaveLength(1);
    expect(r.extras[0].afterIndex).toBe(afterIndex);
    expect(r.extras[0].played.qIndex).toBe(X);
    const after = CDE[Math.max(afterIndex, 0)].nameAr;
    expect(r.extras[0].messageAr).toBe(`نغمة زائدة بعد ${after} — لا بأس، تابع`);
  });

  it('misses a skipped note: score 67, fail headline, the missed note is the weakest', () => {
    const r = gradeAttempt(playedOf([C4, E4]), CDE, options());
    expect(r.score).toBe(67);
    expect(r.passed).toBe(false);
    const missed = r.verdicts[1];
    expect(missed).toMatchObject({ outcome: 'missed', played: null, centsError: null, pitchGrade: null, timingGrade: null });
    expect(missed.messageAr).toBe('لم أسمع النغمة الثانية، ري (دوكاه)');
    expect(r.weakest).toBe(missed);
    expect(r.headlineAr).toBe('قريب! نتيجتك ٦٧٪ — راجع النغمات المعلّمة وأعد المحاولة');
  });

  it('grades a note paired in the wrong place as a wrong note worth 0.25', () => {
    const r = gradeAttempt(playedOf([C4, X, E4]), CDE, options());
    expect(r.verdicts[1]).toMatchObject({ outcome: 'wrong', centsError: 350, pitchGrade: 'review' });
    expect(r.score).toBe(75);
    expect(r.weakest).toBe(r.verdicts[1]);
  });

  it.each([
    ['one quarter tone up', { qIndex: 128, centsOffset: 0 }, 50, 'review', 'wrong'],
    ['halfway above the quarter tone, rounded up', { qIndex: 128, centsOffset: -25 }, 25, 'good', 'wrong'],
    ['at 15 cents', { qIndex: 127, centsOffset: 15 }, 15, 'excellent', 'matched'],
    ['at 15.1 cents', { qIndex: 127, centsOffset: -15.1 }, -15.1, 'good', 'matched'],
    ['at the 25-cent edge of its own quarter tone', { qIndex: 127, centsOffset: 25 }, 25, 'good', 'matched'],
  ])('against an expected sikah, a note %s', (_, note, cents, grade, outcome) => {
    const r = gradeAttempt(playedOf([note]), expectedOf('Ed4'), options());
    expect(r.verdicts[0].centsError).toBeCloseTo(cents, 9);
    expect(r.verdicts[0].pitchGrade).toBe(grade);
    expect(r.verdicts[0].outcome).toBe(outcome);
  });

  it('picks the weakest by badness: a missed note first, then the largest error, then the earlier', () => {
    const expected = expectedOf('C4 D4 E4 F4 G4');
    // C and D played a quarter tone sharp (50 cents each), E skipped, F and G right.
    const skipE = gradeAttempt(playedOf([121, 125, 130, 134]), expected, options());
    expect(skipE.verdicts.map((v) => v.outcome)).toEqual(['wrong', 'wrong', 'missed', 'matched', 'matched']);
    expect(skipE.weakest?.index).toBe(2);
    const twoEqual = gradeAttempt(playedOf([121, 125, E4, 130, 134]), expected, options());
    expect(twoEqual.weakest?.index).toBe(0);
    const secondWorse = gradeAttempt(playedOf([121, 126, E4, 130, 134]), expected, options());
    expect(secondWorse.weakest?.index).toBe(1);
  });

  it('flags a matched note graded for review when the good threshold is tightened', () => {
    const config = { ...DEFAULT_GRADING_CONFIG, pitch: { excellentCents: 5, goodCents: 10 } };
    const r = gradeAttempt(playedOf([{ qIndex: C4, centsOffset: -20 }, D4]), expectedOf('C4 D4'), options({ config }));
    expect(r.verdicts[0]).toMatchObject({ outcome: 'matched', pitchGrade: 'review' });
    expect(r.weakest).toBe(r.verdicts[0]);
    expect(r.verdicts[0].messageAr).toBe(
      'النغمة الأولى، دو (راست)، جاءت منخفضة ٢٠ سنت — اضغط أقرب إلى الفرس قليلاً',
    );
  });

  it.each([
    // [description, pitch grades or null for missed, pass score, score, passed]
    ['75 passes a pass score of 75', ['excellent', 'excellent', 'excellent', null], 75, 75, true],
    ['75 fails a pass score of 76', ['excellent', 'excellent', 'excellent', null], 76, 75, false],
    ['70 passes a pass score of 70', ['good'], 70, 70, true],
    ['65 passes a pass score of 65', [...Array(13).fill('excellent'), ...Array(7).fill(null)], 65, 65, true],
    ['100 passes a pass score of 100', ['excellent', 'excellent'], 100, 100, true],
    ['99 fails a pass score of 100', [...Array(99).fill('excellent'), null], 100, 99, false],
    // Three 0.7s sum to 2.0999… in binary; the half must still round up.
    ['52.5 rounds up to 53', ['good', 'good', 'good', null], 75, 53, false],
  ])('%s', (_, grades, passScore, score, passed) => {
    const expected = expectedOf(Array(grades.length).fill('C4').join(' '));
    // A matched note graded جيد sits 20 cents off; a missed note is skipped over by a silence.
    const played = grades.flatMap((g) => (g === null ? [] : [{ qIndex: C4, centsOffset: g === 'good' ? 20 : 0 }]));
    const r = gradeAttempt(playedOf(played), expected, options({ config: withPass(passScore) }));
    expect(r.score).toBe(score);
    expect(r.passed).toBe(passed);
  });

  it('never fails on empty input', () => {
    const silent = gradeAttempt([], CDE, options());
    expect(silent).toMatchObject({ score: 0, passed: false, extras: [] });
    expect(silent.headlineAr).toBe('لم أسمع عزفاً — تأكّد من الميكروفون ثم أعد المحاولة');
    expect(silent.verdicts.every((v) => v.outcome === 'missed')).toBe(true);

    const nothingExpected = gradeAttempt(playedOf([C4]), [], options());
    expect(nothingExpected).toMatchObject({ score: 0, passed: false, verdicts: [], weakest: null });
    expect(nothingExpected.extras[0].messageAr).toBe('نغمة زائدة بعد  — لا بأس، تابع');
    expect(nothingExpected.headlineAr).toBe('قريب! نتيجتك ٠٪ — راجع النغمات المعلّمة وأعد المحاولة');
  });

  describe('timing', () => {
    // 60 bpm: count-in beats at 0…7 s after the first tick, notes expected at 8, 9, 10.
    const timed = expectedOf('C4 D4 E4', { bpm: 60, beatsPerNote: 1 });
    const T0 = 3.25;
    const at = (i: number, offset: number, qIndex = [C4, D4, E4][i]): PlayedNote => ({
      qIndex,
      centsOffset: 0,
      tStart: T0 + 8 + i + offset,
      tEnd: T0 + 8 + i + offset + 0.5,
      conf: 0.9,
    });
    const grade = (played: PlayedNote[], timingEnabled = true) =>
      gradeAttempt(played, timed, options({ timingEnabled, t0: T0 }));

    it.each([
      ['60 ms early is on time', -0.06, 'excellent', ''],
      ['61 ms early is rushed', -0.061, 'good', ' — استعجلت على الضربة — سبقتها بـ٦١ مللي ثانية'],
      ['120 ms late is dragged', 0.12, 'good', ' — تأخّرت عن الضربة ١٢٠ مللي ثانية — ابقَ مع البندول'],
      ['121 ms late is for review', 0.121, 'review', ' — تأخّرت عن الضربة ١٢١ مللي ثانية — ابقَ مع البندول'],
    ])('%s', (_, offset, timingGrade, remark) => {
      const r = grade([at(0, offset), at(1, 0), at(2, 0)]);
      expect(r.verdicts[0].timingError).toBeCloseTo(offset, 9);
      expect(r.verdicts[0].timingGrade).toBe(timingGrade);
      expect(r.verdicts[0].messageAr).toBe(`أحسنت — دو (راست) مضبوطة تماماً${remark}`);
    });

    it('weighs pitch 0.75 and timing 0.25, and leaves the perfect headline to pitch', () => {
      // Each note: pitch excellent, timing review → 0.75 + 0.0625.
      const late = grade([at(0, 0.3), at(1, 0.3), at(2, 0.3)]);
      expect(late.score).toBe(81);
      expect(late.headlineAr).toBe(`ممتاز! أدّيت «${TITLE}» بلا خطأ واحد ✅`);
      // A missed note still earns nothing and has no timing.
      const missed = grade([at(0, 0), at(2, 0)]);
      expect(missed.score).toBe(67);
      expect(missed.verdicts[1]).toMatchObject({ timingError: null, timingGrade: null });
    });

    it('grades a wrong note for timing as well', () => {
      const r = grade([at(0, 0), at(1, 0.2, X), at(2, 0)]);
      expect(r.verdicts[1]).toMatchObject({ outcome: 'wrong', pitchGrade: 'review', timingGrade: 'review' });
      // (1 + 0.25 × 0.75 + 0.25 × 0.25 + 1) / 3
      expect(r.score).toBe(75);
    });

    it('ignores the times when timing is off', () => {
      const r = grade([at(0, 0.3), at(1, 0.3), at(2, 0.3)], false);
      expect(r.score).toBe(100);
      expect(r.verdicts.every((v) => v.timingError === null && v.timingGrade === null)).toBe(true);
    });
  });
});

describe('splitAttempts', () => {
  it('starts a new attempt after a pause of at least the gap', () => {
    const notes = playedOf([
      { qIndex: C4, tStart: 0, tEnd: 0.5 },
      { qIndex: D4, tStart: 2.99, tEnd: 3.5 }, // 2.49 s after: same attempt
      { qIndex: E4, tStart: 6, tEnd: 6.1 }, // exactly 2.5 s after: new attempt
      { qIndex: C4, tStart: 9.6, tEnd: 10 }, // 3.5 s after
    ]);
    const attempts = splitAttempts(notes);
    expect(attempts.map((a) => [a.number, a.notes.map((n) => n.qIndex), a.tStart, a.tEnd])).toEqual([
      [1, [C4, D4], 0, 3.5],
      [2, [E4], 6, 6.1],
      [3, [C4], 9.6, 10],
    ]);
    expect(splitAttempts(notes, 4)).toHaveLength(1);
    expect(splitAttempts([])).toEqual([]);
    // 4.1 − 1.6 is a hair under 2.5 in binary; it is still a pause of 2.5 s.
    const noisy = playedOf([
      { qIndex: C4, tStart: 1, tEnd: 1.6 },
      { qIndex: D4, tStart: 4.1, tEnd: 4.5 },
    ]);
    expect(splitAttempts(noisy)).toHaveLength(2);
  });
});

describe('bestOfAttempts', () => {
  const best = (played: PlayedNote[], expected = CDE, over: Partial<GradeOptions> = {}) =>
    bestOfAttempts(played, expected, options(over));
  /** Attempts played one after another, each starting 3 s after the previous one ends. */
  function take(...attempts: (number | Partial<PlayedNote>)[][]): PlayedNote[] {
    const notes: PlayedNote[] = [];
    for (const a of attempts) notes.push(...playedOf(a, notes.length ? notes[notes.length - 1].tEnd + 3 : 0));
    return notes;
  }

  it.each<[string, PlayedNote[], number | null, number, number]>([
    ['the better second attempt after a 3 s pause', take([C4, D4, X], [C4, D4, E4]), 2, 2, 100],
    ['the first of two equal attempts', take([C4, D4, X], [C4, X, E4]), 1, 2, 75],
    ['the whole take when it scores strictly higher', take([C4, D4], [E4]), null, 2, 100],
    ['the only attempt of a take without pauses', playedOf([C4, D4, E4]), 1, 1, 100],
    ['nothing when nothing was played', [], null, 0, 0],
  ])('chooses %s', (_, played, chosen, attempts, score) => {
    const choice = best(played);
    expect(choice).toMatchObject({ chosen, attempts, freePlay: false });
    expect(choice.result.score).toBe(score);
  });

  it('grades a timed take as one attempt', () => {
    const played = take([C4, D4, X], [C4, D4, E4]);
    const choice = best(played, expectedOf('C4 D4 E4', { bpm: 60, beatsPerNote: 1 }), { timingEnabled: true });
    expect(choice).toMatchObject({ chosen: null, attempts: 1, freePlay: false });
    expect(choice.result.extras).toHaveLength(3);
  });

  const EIGHT = expectedOf('C4 D4 E4 F4 G4 A4 B4 C5');
  const noodle = (matched: number, total: number) =>
    playedOf([...[C4, D4, E4].slice(0, matched), ...Array(total - matched).fill(X)]);

  it.each([
    { name: '16 notes with 2 matches', expected: EIGHT, played: noodle(2, 16), freePlay: true },
    { name: '15 notes with 2 matches', expected: EIGHT, played: noodle(2, 15), freePlay: false },
    { name: '16 notes with 3 matches', expected: EIGHT, played: noodle(3, 16), freePlay: false },
    { name: 'four expected, 8 wild notes', expected: expectedOf('C4 D4 E4 F4'), played: noodle(0, 8), freePlay: true },
    { name: 'three expected, 20 wild notes', expected: CDE, played: noodle(0, 20), freePlay: false },
  ])('free play: $name → $freePlay', ({ expected, played, freePlay }) => {
    expect(best(played, expected).freePlay).toBe(freePlay);
  });

  it('decides free play on the chosen attempt and its notes', () => {
    // The second attempt is the exercise; the noodling before it is not graded.
    const exercise = best(take(Array(16).fill(X), [C4, D4, E4, 130, 134, 138, 142, 144]), EIGHT);
    expect(exercise).toMatchObject({ chosen: 2, attempts: 2, freePlay: false });
    // Two matches in the chosen 8 notes: too few notes for free play, though the take holds 20.
    const weak = best(take(Array(12).fill(X), [C4, D4, ...Array(6).fill(X)]), EIGHT);
    expect(weak).toMatchObject({ chosen: 2, freePlay: false });
    expect(weak.result.score).toBe(44);
  });
});
