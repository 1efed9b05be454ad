import { describe, expect, it } from 'vitest';
import { RHYTHMS } from '../music/index.ts';
import { expectedStrokes, gradeRhythm, matchWindow, type RhythmGradeOptions } from './rhythm.ts';

// Maqsum at 80 bpm: a beat is 0.75 s, the count-in 8 beats (6 s), two cycles.
const T0 = 100;
const options: RhythmGradeOptions = { rhythm: RHYTHMS.maqsum, bpm: 80, cycles: 2, t0: T0, passScore: 70, titleAr: 'المقسوم' };
const DUE = [6, 6.375, 7.125, 7.5, 8.25, 9, 9.375, 10.125, 10.5, 11.25];
const at = (times: number[], shift = 0) => times.map((t) => T0 + t + shift);

describe('expected strokes', () => {
  it('come after the two-bar count-in, cycle after cycle, with the window half the smallest gap', () => {
    const strokes = expectedStrokes(RHYTHMS.maqsum, 80, 2);
    expect(strokes.map((s) => s.t)).toEqual(DUE);
    expect(strokes.map((s) => s.kind).join(' ')).toBe('dum tak tak dum tak dum tak tak dum tak');
    expect(strokes[7]).toMatchObject({ index: 7, cycle: 1, indexInCycle: 2 });
    expect(matchWindow(strokes, 3)).toBeCloseTo(0.1875, 9);
    // Wahda's strokes are two beats apart, across the cycle's end as well.
    expect(matchWindow(expectedStrokes(RHYTHMS.wahda, 60, 3), 4)).toBe(1);
  });
});

describe('grading a rhythm', () => {
  it.each([
    {
      name: 'on time',
      attacks: at(DUE),
      score: 100,
      grades: Array(10).fill('excellent'),
      headline: 'ممتاز! المقسوم في وقته تماماً ✅',
      line: [0, 'الضربة الأولى (دم) في الدورة الأولى في وقتها'],
      tendency: null,
      extras: null,
    },
    {
      name: '100 ms late throughout',
      attacks: at(DUE, 0.1),
      score: 70,
      grades: Array(10).fill('good'),
      headline: 'أحسنت — اجتزت المقسوم بنتيجة ٧٠٪',
      line: [2, 'الضربة الثالثة (تك) في الدورة الأولى جاءت متأخّرة ١٠٠ ملّي ثانية'],
      tendency: 'تميل إلى التأخّر — ضرباتك تتأخّر عن الإيقاع ١٠٠ ملّي ثانية في المتوسّط',
      extras: null,
    },
    {
      name: 'rushed by 80 ms, and one stroke 150 ms early',
      attacks: at(DUE.map((t, i) => t - (i === 4 ? 0.15 : 0.08))),
      score: 66, // nine "good" at 0.7 and one "review" at 0.25
      grades: [...Array(4).fill('good'), 'review', ...Array(5).fill('good')],
      headline: 'قريب! نتيجتك ٦٦٪ — راجع الضربات المعلّمة وأعد المحاولة',
      line: [4, 'الضربة الخامسة (تك) في الدورة الأولى جاءت مبكّرة ١٥٠ ملّي ثانية'],
      tendency: 'تميل إلى الاستعجال — ضرباتك تسبق الإيقاع بـ٨٧ ملّي ثانية في المتوسّط',
      extras: null,
    },
    {
      name: 'a missed stroke',
      attacks: at(DUE.filter((_, i) => i !== 7)),
      score: 90,
      grades: [...Array(7).fill('excellent'), null, 'excellent', 'excellent'],
      headline: 'أحسنت — اجتزت المقسوم بنتيجة ٩٠٪',
      line: [7, 'لم أسمع الضربة الثالثة (تك) في الدورة الثانية'],
      tendency: null,
      extras: null,
    },
    {
      name: 'an extra clap in a rest',
      attacks: at([...DUE, 6.75]),
      score: 91, // ten strokes earned, out of eleven attacks and strokes
      grades: Array(10).fill('excellent'),
      headline: 'أحسنت — اجتزت المقسوم بنتيجة ٩١٪',
      line: [1, 'الضربة الثانية (تك) في الدورة الأولى في وقتها'],
      tendency: null,
      extras: 'سمعت ضربة زائدة في مواضع السكوت — السكتة جزء من الإيقاع',
    },
  ])('$name', ({ attacks, score, grades, headline, line, tendency, extras }) => {
    const result = gradeRhythm(attacks, options);
    expect(result.score).toBe(score);
    expect(result.passed).toBe(score >= 70);
    expect(result.verdicts.map((v) => v.grade)).toEqual(grades);
    expect(result.headlineAr).toBe(headline);
    expect(result.verdicts[line[0] as number].messageAr).toBe(line[1]);
    expect(result.tendencyAr).toBe(tendency);
    expect(result.extrasAr).toBe(extras);
  });

  it('clapping on every eighth does not pass: the rests count', () => {
    const eighths = Array.from({ length: 16 }, (_, i) => 6 + i * 0.375);
    const result = gradeRhythm(at(eighths), options);
    expect(result.verdicts.every((v) => v.grade === 'excellent')).toBe(true);
    expect(result.extras).toHaveLength(6);
    expect(result.score).toBe(63); // ten strokes earned, out of sixteen
    expect(result.passed).toBe(false);
    expect(result.extrasAr).toBe('سمعت ٦ ضربات زائدة في مواضع السكوت — السكتة جزء من الإيقاع');
  });

  it('ignores the count-in and a closing stroke on the next cycle; nothing else heard is silence', () => {
    const countIn = Array.from({ length: 8 }, (_, i) => i * 0.75);
    const result = gradeRhythm(at([...countIn, 12, 12.5]), options);
    expect(result.heardAny).toBe(false);
    expect(result.score).toBe(0);
    expect(result.headlineAr).toBe('لم أسمع ضربة واحدة — تأكّد من الميكروفون، وانقر بوضوح، ثم أعد المحاولة');
    expect(result.verdicts.every((v) => v.grade === null)).toBe(true);
  });

  it('takes the nearer of two attacks at one stroke and counts the other as extra', () => {
    const result = gradeRhythm(at([...DUE.slice(1), 6.03, 5.9]), options);
    expect(result.verdicts[0]).toMatchObject({ error: expect.closeTo(0.03, 9), grade: 'excellent' });
    expect(result.extras.map((t) => Math.round(t * 100) / 100)).toEqual([5.9]);
  });

  it('names a stroke without its cycle when there is only one', () => {
    const result = gradeRhythm(at([6.2, 7.5]), { ...options, rhythm: RHYTHMS.wahda, cycles: 1 });
    expect(result.verdicts.map((v) => v.messageAr)).toEqual([
      'الضربة الأولى (دم) جاءت متأخّرة ٢٠٠ ملّي ثانية',
      'الضربة الثانية (تك) في وقتها',
    ]);
    expect(result.score).toBe(63);
  });
});
