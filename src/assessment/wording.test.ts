import { describe, expect, it } from 'vitest';
import { text } from '../messages/index.ts';
import { INSTRUMENTS, instrumentById, parseNoteSpec } from '../music/index.ts';
import { expectedNotesFor, type ExpectedNote, type Grade } from './grading.ts';
import { respellShifted } from './singing.ts';
import {
  bestOfLine,
  changeAdvice,
  changeFacts,
  expectedPlaceOf,
  extraMessage,
  feedbackFamily,
  gradeWord,
  headline,
  holdFailureLine,
  holdPrompt,
  intervalWords,
  missedMessage,
  noteMessage,
  playedPlaceOf,
  practiseLine,
  timingRemark,
  tooWideLines,
  transpositionLine,
  voiceRangeLine,
  weakestLine,
  type FeedbackFamily,
} from './wording.ts';

const note = (spec: string): ExpectedNote => expectedNotesFor([parseNoteSpec(spec)])[0];
const SIKAH = note('Ed4'); // 127, "مي نصف بيمول (سيكاه)"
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
  // The lines a learner reads, played and sung, against their intended wording.
  it.each<[string, number, number, Grade, FeedbackFamily, string]>([
    ['12 cents flat', 127, -12, 'excellent', 'plucked', 'أحسنت — مي نصف بيمول (سيكاه) مضبوطة تماماً'],
    ['20 cents flat', 127, -20, 'good', 'plucked', 'مي نصف بيمول (سيكاه) قريبة جداً — فرق ٢٠ سنت فقط'],
    [
      'E natural, one quarter tone up',
      128,
      50,
      'review',
      'plucked',
      'عزفت مي (بوسليك) بدل مي نصف بيمول (سيكاه)؛ الفرق ربع تون، وهو نغمة أخرى تماماً في الموسيقى العربية',
    ],
    [
      'E natural, sung',
      128,
      50,
      'review',
      'sung',
      'غنّيت مي (بوسليك) بدل مي نصف بيمول (سيكاه)؛ الفرق ربع تون، وهو نغمة أخرى تماماً في الموسيقى العربية',
    ],
    [
      'E flat, one quarter tone down',
      126,
      -50,
      'review',
      'bowed',
      'عزفت مي بيمول بدل مي نصف بيمول (سيكاه)؛ الفرق ربع تون، وهو نغمة أخرى تماماً في الموسيقى العربية',
    ],
    // An E double flat is no spelling a learner recognises: the D is named as a D.
    ['D, three quarter tones down', 124, -150, 'review', 'plucked', 'عزفت ري (دوكاه) بدل مي نصف بيمول (سيكاه) في النغمة الثالثة'],
    ['D, sung', 124, -150, 'review', 'sung', 'غنّيت ري (دوكاه) بدل مي نصف بيمول (سيكاه) في النغمة الثالثة'],
  ])('names an expected sikah played %s', (_, played, cents, grade, family, want) => {
    expect(noteMessage(2, SIKAH, { qIndex: played }, cents, grade, family)).toBe(want);
  });

  it.each<[string, string, number, string]>([
    // A semitone away on the expected letter: spelled on it.
    ['D sharp against an E', 'E4', 126, 'عزفت مي بيمول بدل مي (بوسليك) في النغمة الأولى'],
    ['F sharp against a G', 'G4', 132, 'عزفت صول بيمول بدل صول (نوا) في النغمة الأولى'],
    // Further than that: the played note's own simplest spelling.
    ['an A against a C', 'C3', 114, 'عزفت لا (عشيران) بدل دو (قرار راست) في النغمة الأولى'],
    ['a B against a D', 'D4', 118, 'عزفت سي بدل ري (دوكاه) في النغمة الأولى'],
  ])('spells %s so a learner recognises it', (_, expected, played, want) => {
    expect(noteMessage(0, note(expected), { qIndex: played }, -100, 'review', 'plucked')).toBe(want);
  });

  it('names an oud note where the oud is written, an octave above its sound', () => {
    // Rast on the oud's A course sounds C3 and is written C4.
    const [rast] = expectedNotesFor([parseNoteSpec('C3')], { writtenOctaves: 1 });
    expect(rast).toMatchObject({ qIndex: 96, nameAr: 'دو (راست)', latin: 'C3', writtenShiftQ: 24 });
    expect(noteMessage(0, rast, { qIndex: 90 }, 0, 'review', 'plucked')).toBe(
      'عزفت لا (عشيران) بدل دو (راست) في النغمة الأولى',
    );
    expect(noteMessage(0, rast, { qIndex: 97 }, 50, 'review', 'plucked')).toBe(
      'عزفت دو نصف دييز بدل دو (راست)؛ الفرق ربع تون، وهو نغمة أخرى تماماً في الموسيقى العربية',
    );
  });

  it('rounds the cents and drops their sign', () => {
    expect(noteMessage(0, C4, { qIndex: 120 }, 20.5, 'good', 'plucked')).toBe('دو (راست) قريبة جداً — فرق ٢١ سنت فقط');
    expect(noteMessage(0, C4, { qIndex: 120 }, -24.4, 'good', 'plucked')).toBe('دو (راست) قريبة جداً — فرق ٢٤ سنت فقط');
  });

  // Only reachable with a good threshold below 25 cents.
  it.each<[FeedbackFamily, number, string]>([
    ['plucked', -20, 'منخفضة ٢٠ سنت — اضغط أقرب إلى الفرس قليلاً'],
    ['plucked', 20, 'مرتفعة ٢٠ سنت — حرّك إصبعك نحو البنجق قليلاً'],
    ['bowed', -20, 'منخفضة ٢٠ سنت — قرّب إصبعك من الفرس قليلاً'],
    ['bowed', 20, 'مرتفعة ٢٠ سنت — أرجِع إصبعك نحو الأنف قليلاً'],
    ['sung', -20, 'منخفضة ٢٠ سنت — ارفعها قليلاً — بالأذن لا بزيادة قوّة الصوت'],
    ['sung', 20, 'مرتفعة ٢٠ سنت — انزل بها قليلاً — من غير أن تُرخي النَّفَس'],
    ['tuned', -20, 'منخفضة ٢٠ سنت — الجوقة نفسها منخفضة — اضبط دوزانها من «الدوزان»'],
    ['tuned', 20, 'مرتفعة ٢٠ سنت — الجوقة نفسها مرتفعة — اضبط دوزانها من «الدوزان»'],
  ])('advises the %s family on a note %d cents off', (family, cents, tail) => {
    expect(noteMessage(10, C4, { qIndex: 120 }, cents, 'review', family)).toBe(`النغمة رقم ١١، دو (راست)، جاءت ${tail}`);
  });
});

describe('other lines', () => {
  it.each([
    [-0.0734, 'استعجلت على الضربة — سبقتها بـ٧٣ مللي ثانية'],
    [-0.0005, 'استعجلت على الضربة — سبقتها بـ١ مللي ثانية'],
    [0.2, 'تأخّرت عن الضربة ٢٠٠ مللي ثانية — ابقَ مع البندول'],
  ])('timing remark for %d s', (seconds, want) => {
    expect(timingRemark(seconds)).toBe(want);
  });

  it.each([
    [0, 'لم أسمع النغمة الأولى، مي نصف بيمول (سيكاه)'],
    [9, 'لم أسمع النغمة العاشرة، مي نصف بيمول (سيكاه)'],
    [10, 'لم أسمع النغمة رقم ١١، مي نصف بيمول (سيكاه)'],
  ])('missed note %d', (index, want) => {
    expect(missedMessage(index, SIKAH)).toBe(want);
  });

  it('names the note an extra came after, or nothing', () => {
    expect(extraMessage(C4)).toBe('نغمة زائدة بعد دو (راست) — لا بأس، تابع');
    expect(extraMessage(null)).toBe('نغمة زائدة بعد  — لا بأس، تابع');
  });

  // Titles are imperatives ("اعزف …"); the headline quotes them so any title reads right.
  const TITLE = 'اعزف سلم دو الكبير على العود';
  it.each<[string, Parameters<typeof headline>[0], FeedbackFamily, string]>([
    ['silence wins over everything', { heardAny: false, allExcellent: true, hasExtras: false, passed: true, score: 100 }, 'plucked', 'لم أسمع عزفاً — تأكّد من الميكروفون ثم أعد المحاولة'],
    ['silence, sung', { heardAny: false, allExcellent: true, hasExtras: false, passed: true, score: 100 }, 'sung', 'لم أسمع غناءً — تأكّد من الميكروفون ثم أعد المحاولة'],
    ['all excellent without extras', { heardAny: true, allExcellent: true, hasExtras: false, passed: true, score: 100 }, 'plucked', `ممتاز! أدّيت «${TITLE}» بلا خطأ واحد ✅`],
    ['all excellent with an extra', { heardAny: true, allExcellent: true, hasExtras: true, passed: true, score: 100 }, 'plucked', `أحسنت — اجتزت «${TITLE}» بنتيجة ١٠٠٪`],
    ['passed', { heardAny: true, allExcellent: false, hasExtras: false, passed: true, score: 75 }, 'sung', `أحسنت — اجتزت «${TITLE}» بنتيجة ٧٥٪`],
    ['failed', { heardAny: true, allExcellent: false, hasExtras: false, passed: false, score: 67 }, 'plucked', 'قريب! نتيجتك ٦٧٪ — راجع النغمات المعلّمة وأعد المحاولة'],
  ])('headline: %s', (_, facts, family, want) => {
    expect(headline(facts, TITLE, family)).toBe(want);
  });

  it('words the weakest note and the chosen attempt', () => {
    expect(weakestLine({ expected: SIKAH })).toBe('أكثر نغمة تحتاج مراجعة: مي نصف بيمول (سيكاه)');
    expect(bestOfLine(2, 3)).toBe('نتيجتك من المحاولة ٢ من ٣ — أفضل ما عزفت');
    expect(bestOfLine(12, 12, true)).toBe('نتيجتك من المحاولة ١٢ من ١٢ — أفضل ما غنّيت');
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
    [14, 8, '٣٫٥', '٢٫٠'],
    [9, 0, '٢٫٣', '٠٫٠'],
  ])('states %i quarter tones needed and %i available in tones', (needQ, haveQ, need, have) => {
    expect(tooWideLines({ needQ, haveQ })).toEqual({
      warningAr: 'هذا التمرين أوسع من مساحة صوتك المقيسة، مهما نُقل.',
      detailAr: `يحتاج ${need} تون، ومساحتك المريحة ${have} تون. المساحة تتّسع بالتمرين — أعد قياسها من الإعدادات بعد فترة، أو اطلب من أستاذك تمريناً أضيق.`,
    });
  });

  it.each([
    [null, 440, 'لم يُقَس مداك بعد. تمارين الغناء ستعرض عليك القياس قبل أن تبدأ.'],
    [{ low: 96, high: 138, refA4: 440 }, 444, '✓ مداك المقيس: من دو (قرار راست) — C3 إلى لا (حسيني) — A4'],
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

describe('what to change for a wrong note', () => {
  const q = (spec: string) => parseNoteSpec(spec).qIndex;
  const exp = (spec: string) => note(spec);
  // Oud notes are written an octave above their sound, so the specs here are the sounding pitches.
  it.each<[string, string, string, string, { course: string; dastan: number } | null, string]>([
    ['oud: a dastan too far up the same string', 'oud', 'F3', 'F#3', { course: 'ري', dastan: 3 },
      'على وتر ري: أرجِع إصبعك نحو البنجق بمقدار دستان واحد — الدستان ٣ لا الدستان ٤'],
    ['oud: two dastans short', 'oud', 'A3', 'G3', { course: 'صول', dastan: 2 },
      'على وتر صول: قدّم إصبعك نحو الفرس بمقدار دستانين — الدستان ٢ لا الوتر مفتوحاً'],
    ['oud: a quarter tone up, sikah played as E', 'oud', 'Ed3', 'E3', null,
      'على وتر ري: أرجِع إصبعك نحو البنجق بمقدار ربع تون — بين الدستانين ١ و٢ لا الدستان ٢'],
    ['oud: below the open string it belongs to, so another string', 'oud', 'G3', 'F#3', { course: 'صول', dastan: 0 },
      'غيّر الوتر: وتر صول مفتوحاً، لا وتر ري — الدستان ٤'],
    ['six-course oud: the low C course', 'oud6', 'D2', 'C2', null,
      'على وتر دو الغليظ: قدّم إصبعك نحو الفرس بمقدار دستانين — الدستان ٢ لا الوتر مفتوحاً'],
    ['violin: a half tone flat on the same string', 'violin', 'B3', 'A#3', null,
      'على وتر صول: قرّب إصبعك من الفرس بمقدار نصف تون — الإصبع ٢ لا الإصبع ٢ ممدودةً'],
    ['qanun: the right course with its lever a quarter tone too high', 'qanun', 'Ed4', 'E4', null,
      'على جوقة مي: أنزل العُربة بمقدار ربع تون'],
    ['qanun: another course', 'qanun', 'G4', 'C4', null, 'اعزفها على جوقة صول، لا جوقة دو'],
    ['voice: a quarter tone high', 'voice', 'Ed4', 'E4', null, 'غنِّها أخفض بمقدار ربع تون'],
    ['voice: a tone and a half low', 'voice', 'C4', 'A3', null, 'غنِّها أعلى بمقدار تون ونصف'],
  ])('%s', (_, id, expectedSpec, playedSpec, fingering, line) => {
    const instrument = instrumentById(id);
    const facts = changeFacts(exp(expectedSpec), q(playedSpec), instrument, fingering);
    expect(changeAdvice(facts, instrument)).toBe(line);
  });

  it('says nothing when the pitch was right', () => {
    const oud = instrumentById('oud');
    expect(changeAdvice(changeFacts(exp('E3'), q('E3'), oud), oud)).toBeNull();
  });

  it('places the played note where the hand most likely was, and nowhere for the voice', () => {
    const oud = instrumentById('oud');
    // An octave slip from E3 on the D string is found on the C string nearby, not 14 dastans up the D string.
    expect(playedPlaceOf(q('E4'), oud, { course: 2, step: 2 })).toEqual({ course: 4, step: 4 });
    // A pitch the oud cannot sound has no place; the target is still told.
    expect(playedPlaceOf(q('C1'), oud, null)).toBeNull();
    expect(changeAdvice(changeFacts(exp('F2'), q('C1'), oud), oud)).toBe('مكانها: وتر فا مفتوحاً');
    expect(expectedPlaceOf(exp('E3'), instrumentById('voice'))).toBeNull();
  });

  it.each([
    [1, 'ربع تون'],
    [2, 'نصف تون'],
    [3, 'ثلاثة أرباع تون'],
    [4, 'تون كامل'],
    [-6, 'تون ونصف'],
    [8, 'تونين'],
    [9, 'تونين وربع'],
    [24, '٦ تونات'],
  ])('%i quarter tones read "%s"', (n, words) => {
    expect(intervalWords(n)).toBe(words);
  });

  it('names the note still to practise after a passed headline', () => {
    expect(practiseLine({ expected: SIKAH })).toBe('بقي أن تُتقن مي نصف بيمول (سيكاه)');
  });
});
