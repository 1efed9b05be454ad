// The nine accidentals of the quarter-tone system, one for each offset from
// −4 to +4 quarter tones.

export type AccidentalId =
  | 'doubleFlat'
  | 'flatAndHalf'
  | 'flat'
  | 'halfFlat'
  | 'natural'
  | 'halfSharp'
  | 'sharp'
  | 'sharpAndHalf'
  | 'doubleSharp';

export interface Accidental {
  readonly id: AccidentalId;
  /** Signed offset from the natural, in quarter tones. */
  readonly q: number;
  readonly nameAr: string;
  /** English gloss; only the five accidentals of Western notation have one. */
  readonly glossEn?: string;
  readonly sizeAr: string;
  /** The code written in note specs and handed to the engraver. */
  readonly notationCode: string;
  readonly glyph: string;
  readonly group: AccidentalGroup;
}

/** Raising, lowering or cancelling; the accidentals card words each group from the message table. */
export type AccidentalGroup = 'raise' | 'lower' | 'cancel';

export const ACCIDENTAL_GROUP_RAISE: AccidentalGroup = 'raise';
export const ACCIDENTAL_GROUP_LOWER: AccidentalGroup = 'lower';
export const ACCIDENTAL_GROUP_CANCEL: AccidentalGroup = 'cancel';

/** Ordered by offset, −4 first. */
export const ACCIDENTALS: readonly Accidental[] = Object.freeze(
  [
    { id: 'doubleFlat', q: -4, nameAr: 'دوبل بيمول', glossEn: 'Double flat', sizeAr: '−١ تون', notationCode: 'bb', glyph: '\u{1D12B}', group: ACCIDENTAL_GROUP_LOWER },
    { id: 'flatAndHalf', q: -3, nameAr: 'بيمول ونصف', sizeAr: '−٣/٤ تون', notationCode: 'db', glyph: '\u266D\u{1D133}', group: ACCIDENTAL_GROUP_LOWER },
    { id: 'flat', q: -2, nameAr: 'بيمول', glossEn: 'Flat', sizeAr: '−١/٢ تون', notationCode: 'b', glyph: '\u266D', group: ACCIDENTAL_GROUP_LOWER },
    { id: 'halfFlat', q: -1, nameAr: 'نصف بيمول', sizeAr: '−١/٤ تون', notationCode: 'd', glyph: '\u{1D133}', group: ACCIDENTAL_GROUP_LOWER },
    { id: 'natural', q: 0, nameAr: 'بيكار', glossEn: 'Natural', sizeAr: 'تلغي مفعول العلامات السابقة', notationCode: 'n', glyph: '\u266E', group: ACCIDENTAL_GROUP_CANCEL },
    { id: 'halfSharp', q: 1, nameAr: 'نصف دييز', sizeAr: '+١/٤ تون', notationCode: '+', glyph: '\u{1D132}', group: ACCIDENTAL_GROUP_RAISE },
    { id: 'sharp', q: 2, nameAr: 'دييز', glossEn: 'Sharp', sizeAr: '+١/٢ تون', notationCode: '#', glyph: '\u266F', group: ACCIDENTAL_GROUP_RAISE },
    { id: 'sharpAndHalf', q: 3, nameAr: 'دييز ونصف', sizeAr: '+٣/٤ تون', notationCode: '++', glyph: '\u266F\u{1D132}', group: ACCIDENTAL_GROUP_RAISE },
    { id: 'doubleSharp', q: 4, nameAr: 'دوبل دييز', glossEn: 'Double sharp', sizeAr: '+١ تون', notationCode: '##', glyph: '\u{1D12A}', group: ACCIDENTAL_GROUP_RAISE },
  ].map((a) => Object.freeze(a as Accidental)),
);

const byId = new Map<string, Accidental>(ACCIDENTALS.map((a) => [a.id, a]));
const byCode = new Map<string, Accidental>(ACCIDENTALS.map((a) => [a.notationCode, a]));

/** The order of the accidentals card and the scale-writing palette: raising, lowering, cancelling. */
export const ACCIDENTAL_PALETTE: readonly Accidental[] = Object.freeze(
  (
    ['halfSharp', 'sharp', 'sharpAndHalf', 'doubleSharp', 'halfFlat', 'flat', 'flatAndHalf', 'doubleFlat', 'natural'] as const
  ).map((id) => byId.get(id)!),
);

/** The groups of the accidentals card, in the order the card shows them. */
export const ACCIDENTAL_GROUPS: readonly AccidentalGroup[] = Object.freeze([
  ACCIDENTAL_GROUP_RAISE,
  ACCIDENTAL_GROUP_LOWER,
  ACCIDENTAL_GROUP_CANCEL,
]);

export const NATURAL: Accidental = byId.get('natural')!;

/** The accidental with that offset, or null outside −4…+4 (and for fractional offsets). */
export function accidentalByQ(offset: number): Accidental | null {
  return Number.isInteger(offset) && offset >= -4 && offset <= 4 ? ACCIDENTALS[offset + 4] : null;
}

export function accidentalById(id: string): Accidental | null {
  return byId.get(id) ?? null;
}

/** The accidental written with a note-spec code ("" and "n" are natural), or null. */
export function accidentalByNotationCode(code: string): Accidental | null {
  return code === '' ? NATURAL : (byCode.get(code) ?? null);
}
