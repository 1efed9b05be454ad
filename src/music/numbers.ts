// Numbers and counted words as the learner reads them: Arabic-Indic digits,
// the Arabic plural forms and ordinal words.
import { roundHalfUp } from './grid.ts';

/** The `digits` setting: which digits the few read-outs that honour it use. */
export type Digits = 'arabic' | 'western';

const ARABIC_INDIC_ZERO = 0x0660;

export function toArabicIndicDigits(text: string | number): string {
  return String(text).replace(/[0-9]/gu, (d) => String.fromCharCode(ARABIC_INDIC_ZERO + d.charCodeAt(0) - 48));
}

export function toWesternDigits(text: string): string {
  return text.replace(/[\u0660-\u0669]/gu, (d) => String.fromCharCode(48 + d.charCodeAt(0) - ARABIC_INDIC_ZERO));
}

/** The Arabic decimal separator, which Arabic-Indic digits are read with ("١٤٦٫٨"). */
export const ARABIC_DECIMAL_SEPARATOR = '\u066B';

/** Western digits keep the ASCII point; Arabic-Indic digits take the Arabic separator. The minus stays ASCII. */
function inDigits(written: string, digits: Digits): string {
  return digits === 'western' ? written : toArabicIndicDigits(written.replace('.', ARABIC_DECIMAL_SEPARATOR));
}

/** An integer as it is, anything else to one decimal place. */
export function formatNumber(n: number, digits: Digits = 'arabic'): string {
  return inDigits(Number.isInteger(n) ? String(n) : (roundHalfUp(n * 10) / 10).toFixed(1), digits);
}

/** Always `places` decimals, for read-outs whose width should not jump ("١٩٦٫٠"). */
export function formatFixed(n: number, places: number, digits: Digits = 'arabic'): string {
  const scale = 10 ** places;
  return inDigits((roundHalfUp(n * scale) / scale).toFixed(places), digits);
}

/** Cents and scores: the rounded magnitude, no sign. */
export function formatRounded(n: number, digits: Digits = 'arabic'): string {
  return formatNumber(roundHalfUp(Math.abs(n)), digits);
}

/** A duration in seconds as whole milliseconds, no sign. */
export function formatMillis(seconds: number, digits: Digits = 'arabic'): string {
  return formatNumber(roundHalfUp(Math.abs(seconds) * 1000), digits);
}

export interface PluralForms {
  one: string;
  two: string;
  few: string;
  many: string;
}

/** "دقيقة", "دقيقتان", "٣ دقائق", "١١ دقيقة": the dual stands alone, without a number. */
export function pluralPhrase(n: number, forms: PluralForms): string {
  if (n === 1) return forms.one;
  if (n === 2) return forms.two;
  const lastTwo = ((n % 100) + 100) % 100;
  return `${toArabicIndicDigits(n)} ${lastTwo >= 3 && lastTwo <= 10 ? forms.few : forms.many}`;
}

const FEMININE = ['الأولى', 'الثانية', 'الثالثة', 'الرابعة', 'الخامسة', 'السادسة', 'السابعة', 'الثامنة', 'التاسعة', 'العاشرة'];
const MASCULINE = ['الأول', 'الثاني', 'الثالث', 'الرابع', 'الخامس', 'السادس', 'السابع'];

/** Note numbers in messages ("النغمة الثالثة"); past ten, "رقم" and the number. */
export function ordinalFeminine(n: number): string {
  return Number.isInteger(n) && n >= 1 && n <= FEMININE.length ? FEMININE[n - 1] : `رقم ${toArabicIndicDigits(n)}`;
}

/** Violin positions ("الموضع الأول"); 0 has no word. */
export function ordinalMasculine(n: number): string {
  if (n === 0) return '';
  return Number.isInteger(n) && n >= 1 && n <= MASCULINE.length ? MASCULINE[n - 1] : toArabicIndicDigits(n);
}
