import { describe, expect, it } from 'vitest';
import { text } from '../messages/index.ts';
import { INSTRUMENTS, instrumentById, parseNoteSpec } from '../music/index.ts';
import { expectedNotesFor, type ExpectedNote, type Grade } from './grading.ts';
import { respellShifted } from './singing.ts';
import {
  bestOfLine,
  extraMessage,
  feedbackFamily,
  gradeWord,
  headline,
  holdFailureLine,
  holdPrompt,
  missedMessage,
  noteMessage,
  timingRemark,
  tooWideLines,
  transpositionLine,
  voiceRangeLine,
  weakestLine,
  type FeedbackFamily,
} from './wording.ts';

const note = (spec: string): ExpectedNote => expectedNotesFor([parseNoteSpec(spec)])[0];
const SIKAH = note('Ed4'); // 127, "مي نصف بيمول — سيكاه"
const E4 = note('E4');
const C4 = note('C4');

describe('feedbackFamily', () => {
  it.each([
    ['oud', 'plucked'],
    ['oud6', 'plucked'],
    ['violin', 'bowed'],
    ['qanun', 'tuned'],
    ['voice', 'sung'],
  ])('%s → %s', (id, family) => {
    expect(feedbackFamily(instrumentById(id))).toBe(family);
  });

  it('lets the course layout decide before the excitation', () => {
    expect(feedbackFamily({ layout: 'course', excitation: 'sung' })).toBe('tuned');
    expect(INSTRUMENTS.map(feedbackFamily)).toHaveLength(INSTRUMENTS.length);
  });
});

describe('noteMessage', () => {
  it.each<[string, number, number, Grade, string]>([
    ['12 cents flat', 127, -12, 'excellent', 'أحسنت — مي نصف بيمول — سيكاه مضبوطة تماماً'],
    ['20 cents flat', 127, -20, 'good', 'مي نصف بيمول — سيكاه قريبة جداً — فرق ٢٠ سنت فقط'],
    [
      'E natural, one quarter tone up',
      128,
      50,
      'review',
      'عزفت مي — بوسليك بدل مي نصف بيمول — سيكاه — الفرق ربع تون، وهو نغمة أخرى تماماً في الموسيقى العربية',
    ],
    [
      'E flat, one quarter tone down',
      126,
      -50,
      'review',
      'عزفت مي بيمول بدل مي نصف بيمول — سيكاه — الفرق ربع تون، وهو نغمة أخرى تماماً في الموسيقى العربية',
    ],
    ['D, three quarter tones down', 124, -150, 'review', 'عزفت مي دوبل بيمول بدل مي نصف بيمول — سيكاه في النغمة الثالثة'],
  ])('names an expected sikah played %s', (_, played, cents, grade, want) => {
    expect(noteMessage(2, SIKAH, { qIndex: played }, cents, grade, 'plucked')).toBe(want);
  });

  it('names a played D sharp in the alphabet of an expected E', () => {
    expect(noteMessage(0, E4, { qIndex: 126 }, -100, 'review', 'bowed')).toBe(
      'عزفت مي بيمول بدل مي — بوسليك في النغمة الأولى',
    );
  });

  it('rounds the cents and drops their sign', () => {
    expect(noteMessage(0, C4, { qIndex: 120 }, 20.5, 'good', 'plucked')).toBe('دو — راست قريبة جداً — فرق ٢١ سنت فقط');
    expect(noteMessage(0, C4, { qIndex: 120 }, -24.4, 'good', 'plucked')).toBe('دو — راست قريبة جداً — فرق ٢٤ سنت فقط');
  });

  // Only reachable with a good threshold below 25 cents.
  it.each<[FeedbackFamily, number, string]>([
    ['plucked', -20, 'منخفضة ٢٠ سنت — اضغط أقرب إلى الفرس قليلاً'],
    ['plucked', 20, 'مرتفعة ٢٠ سنت — حرّك إصبعك نحو البنجق قليلاً'],
    ['bowed', -20, 'منخفضة ٢٠ سنت — قرّب إصبعك من الفرس قليلاً'],
    ['bowed', 20, 'مرتفعة ٢٠ سنت — أرجِع إصبعك نحو الأنف قليلاً'],
    ['sung', -20, 'منخفضة ٢٠ سنت — ارفعها قليلاً — بالأذن لا بزيادة قوّة الصوت'],
    ['sung', 20, 'مرتفعة ٢٠ سنت — أنزل بها قليلاً — من غير أن تُرخي النَّفَس'],
    ['tuned', -20, 'منخفضة ٢٠ سنت — الجوقة نفسها منخفضة — اضبط دوزانها من «الدوزان»'],
    ['tuned', 20, 'مرتفعة ٢٠ سنت — الجوقة نفسها مرتفعة — اضبط دوزانها من «الدوزان»'],
  ])('advises the %s family on a note %d cents off', (family, cents, tail) => {
    expect(noteMessage(10, C4, { qIndex: 120 }, cents, 'review', family)).toBe(`النغمة رقم ١١ (دو — راست) جاءت ${tail}`);
  });
});

describe('other lines', () => {
  it.each([
    [-0.0734, 'استعجلت على الضربة — كنت متقدّماً ٧٣ جزءاً من الثانية'],
    [-0.0005, 'استعجلت على الضربة — كنت متقدّماً ١ جزءاً من الثانية'],
    [0.2, 'تأخّرت عن الضربة ٢٠٠ جزءاً من الثانية — خلّيك مع البندول'],
  ])('timing remark for %d s', (seconds, want) => {
    expect(timingRemark(seconds)).toBe(want);
  });

  it.each([
    [0, 'لم أسمع النغمة الأولى (مي نصف بيمول — سيكاه)'],
    [9, 'لم أسمع النغمة العاشرة (مي نصف بيمول — سيكاه)'],
    [10, 'لم أسمع النغمة رقم ١١ (مي نصف بيمول — سيكاه)'],
  ])('missed note %d', (index, want) => {
    expect(missedMessage(index, SIKAH)).toBe(want);
  });

  it('names the note an extra came after, or nothing', () => {
    expect(extraMessage(C4)).toBe('نغمة زائدة بعد دو — راست — لا بأس، تابع');
    expect(extraMessage(null)).toBe('نغمة زائدة بعد  — لا بأس، تابع');
  });

  it.each([
    ['silence wins over everything', { heardAny: false, allExcellent: true, hasExtras: false, passed: true, score: 100 }, 'لم أسمع عزفاً — تأكّد من الميكروفون ثم أعد المحاولة'],
    ['all excellent without extras', { heardAny: true, allExcellent: true, hasExtras: false, passed: true, score: 100 }, 'ممتاز! مقام راست بلا خطأ واحد ✅'],
    ['all excellent with an extra', { heardAny: true, allExcellent: true, hasExtras: true, passed: true, score: 100 }, 'أحسنت — اجتزت مقام راست بنتيجة ١٠٠٪'],
    ['passed', { heardAny: true, allExcellent: false, hasExtras: false, passed: true, score: 75 }, 'أحسنت — اجتزت مقام راست بنتيجة ٧٥٪'],
    ['failed', { heardAny: true, allExcellent: false, hasExtras: false, passed: false, score: 67 }, 'قريب! نتيجتك ٦٧٪ — راجع النغمات المعلّمة وأعد المحاولة'],
  ])('headline: %s', (_, facts, want) => {
    expect(headline(facts, 'مقام راست')).toBe(want);
  });

  it('words the weakest note and the chosen attempt', () => {
    expect(weakestLine({ expected: SIKAH })).toBe('أكثر نغمة تحتاج مراجعة: مي نصف بيمول — سيكاه');
    expect(bestOfLine(2, 3)).toBe('نتيجتك من المحاولة ٢ من ٣ — أفضل ما عزفت');
    expect(bestOfLine(12, 12)).toBe('نتيجتك من المحاولة ١٢ من ١٢ — أفضل ما عزفت');
  });

  it.each<[Grade, string]>([
    ['excellent', 'ممتاز'],
    ['good', 'جيد'],
    ['review', 'راجع'],
  ])('words the grade %s as %s, the text of its own grade key', (grade, word) => {
    expect(gradeWord(grade)).toBe(word);
    expect(text(`grade.${grade}`)).toBe(word);
  });
});

describe('texts for a fitted exercise', () => {
  it('states a transposition by the solfège of the first notes', () => {
    const [shifted] = respellShifted([parseNoteSpec('C4')], -19);
    expect(transpositionLine(shifted, parseNoteSpec('C4'))).toBe(
      'نُقل هذا التمرين إلى طبقتك: ري بدل دو. النِّسَب بينها لم تتغيّر.',
    );
  });

  it.each([
    [14, 8, '٣.٥', '٢.٠'],
    [9, 0, '٢.٣', '٠.٠'],
  ])('states %i quarter tones needed and %i available in tones', (needQ, haveQ, need, have) => {
    expect(tooWideLines({ needQ, haveQ })).toEqual({
      warningAr: 'هذا التمرين أوسع من مساحة صوتك المقيسة، مهما نُقل.',
      detailAr: `يحتاج ${need} تون، ومساحتك المريحة ${have} تون. المساحة تتّسع بالتمرين — أعد قياسها من الإعدادات بعد فترة، أو اطلب من أستاذك تمريناً أضيق.`,
    });
  });

  it.each([
    [null, 440, 'لم يُقَس مداك بعد. تمارين الغناء ستعرض عليك القياس قبل أن تبدأ.'],
    [{ low: 96, high: 138, refA4: 440 }, 444, '✓ مداك المقيس: من دو — راست — C3 إلى لا — حسيني — A4'],
    [{ low: 96, high: 138, refA4: 440 }, 446, 'قِيس مداك على مرجع ٤٤٠ هرتز، وأنت الآن على ٤٤٦ — أعد القياس ليبقى دقيقاً.'],
  ])('describes the stored range %j at %i Hz', (range, refA4, line) => {
    expect(voiceRangeLine(range, refA4)).toBe(line);
  });
});

describe('texts of measuring the range', () => {
  it.each([
    ['low', 'غنِّ أدنى نغمة مريحة، واحبسها'],
    ['high', 'الآن أعلى نغمة مريحة، واحبسها'],
  ] as const)('asks for the %s note', (step, line) => {
    expect(holdPrompt(step)).toBe(line);
  });

  it.each([
    ['tooShort', 'لم أسمع نغمة ثابتة طويلة بما يكفي — احبس النغمة ثانيتين على الأقل.'],
    ['unsteady', 'النغمة لم تثبت — جرّب مرة أخرى بنفس واحد.'],
    ['notAbove', 'النغمة العليا ليست أعلى من الدنيا — أعد المحاولة.'],
  ] as const)('words a hold refused as %s', (reason, line) => {
    expect(holdFailureLine(reason)).toBe(line);
  });
});
