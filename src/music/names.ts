// Names of letters, degrees and registers, and the note values and tempo
// shared by the metronome exercises, the durations card and the settings.
import { octaveOf, pitchClassOf } from './grid.ts';

export interface Letter {
  readonly index: number;
  readonly latin: string;
  readonly solfege: string;
  /** Quarter tones above C of the natural note. */
  readonly naturalOffset: number;
}

/** C to B, in index order 0–6. */
export const LETTERS: readonly Letter[] = Object.freeze(
  [
    { index: 0, latin: 'C', solfege: 'دو', naturalOffset: 0 },
    { index: 1, latin: 'D', solfege: 'ري', naturalOffset: 4 },
    { index: 2, latin: 'E', solfege: 'مي', naturalOffset: 8 },
    { index: 3, latin: 'F', solfege: 'فا', naturalOffset: 10 },
    { index: 4, latin: 'G', solfege: 'صول', naturalOffset: 14 },
    { index: 5, latin: 'A', solfege: 'لا', naturalOffset: 18 },
    { index: 6, latin: 'B', solfege: 'سي', naturalOffset: 22 },
  ].map((l) => Object.freeze(l)),
);

/** The grid index of a letter's natural in a written octave. */
export function naturalQ(letter: number, octave: number): number {
  return 24 * (octave + 1) + LETTERS[letter].naturalOffset;
}

/**
 * Eastern degree names by pitch class: the name a degree keeps where the
 * octave ladder below has no name of its own.
 */
export const EASTERN_NAMES: Readonly<Record<number, string>> = Object.freeze({
  0: 'راست',
  4: 'دوكاه',
  7: 'سيكاه',
  8: 'بوسليك',
  10: 'جهاركاه',
  14: 'نوا',
  18: 'حسيني',
  21: 'أوج',
});

/** The octave above rast has a name of its own. */
export const KARDAN = 'كردان';

/**
 * The traditional ladder: a degree's name belongs to one written octave, so
 * the C above rast is kardan and the G below it yakah. Keyed by grid index
 * (C4 = 120, rast); the degrees are the pitch classes of `EASTERN_NAMES`.
 */
const LADDER_ROWS: readonly (readonly [number, string])[] = [
  // Below yakah, the octave under the middle one.
  [86, 'قرار يكاه'],
  [90, 'قرار عشيران'],
  [93, 'قرار عراق'],
  [96, 'قرار راست'],
  [100, 'قرار دوكاه'],
  [103, 'قرار سيكاه'],
  [104, 'قرار بوسليك'],
  [106, 'قرار جهاركاه'],
  [110, 'يكاه'],
  [114, 'عشيران'],
  [117, 'عراق'],
  [120, 'راست'],
  [124, 'دوكاه'],
  [127, 'سيكاه'],
  [128, 'بوسليك'],
  [130, 'جهاركاه'],
  [134, 'نوا'],
  [138, 'حسيني'],
  [141, 'أوج'],
  [144, KARDAN],
  [148, 'محيّر'],
  [151, 'بزرك'],
  [152, 'جواب بوسليك'],
  [154, 'ماهوران'],
  [158, 'جواب نوا'],
  [162, 'جواب حسيني'],
  [165, 'جواب أوج'],
  [168, 'جواب كردان'],
  [172, 'جواب محيّر'],
  [175, 'جواب بزرك'],
  [178, 'جواب ماهوران'],
];

const LADDER: ReadonlyMap<number, string> = new Map(LADDER_ROWS);

/**
 * The eastern name of a written grid point: its name on the ladder, else the
 * pitch-class name, else null. Names follow the written octave only; a tonic
 * no longer renames anything (the D an octave above a bayati tonic is muhayyar,
 * not kardan), and the parameter stays for callers that pass one.
 */
export function easternNameOf(q: number, _tonic?: number | null): string | null {
  const named = LADDER.get(q);
  if (named) return named;
  const pc = pitchClassOf(q);
  return Object.prototype.hasOwnProperty.call(EASTERN_NAMES, pc) ? EASTERN_NAMES[pc] : null;
}

/** The register word of a written octave. */
export function registerOf(octave: number): string {
  if (octave <= 2) return 'غليظ';
  if (octave === 3) return 'قرار';
  if (octave === 4) return 'وسطى';
  if (octave === 5) return 'جواب';
  return 'حاد';
}

/** The register of a grid point by the octave it sounds in. */
export function registerOfQ(q: number): string {
  return registerOf(octaveOf(q));
}

export type BeatValueId = 'ronde' | 'blanche' | 'noire' | 'croche';

export interface BeatValue {
  readonly id: BeatValueId;
  readonly nameAr: string;
  readonly nameFr: string;
  readonly glossEn: string;
  readonly beats: number;
  readonly glyph: string;
}

/** The note values, longest first. */
export const BEATS: readonly BeatValue[] = Object.freeze(
  (
    [
      { id: 'ronde', nameAr: 'روند', nameFr: 'Ronde', glossEn: 'Whole', beats: 4, glyph: '\u{1D15D}' },
      { id: 'blanche', nameAr: 'بلانش', nameFr: 'Blanche', glossEn: 'Half', beats: 2, glyph: '\u{1D157}\u{1D165}' },
      { id: 'noire', nameAr: 'نوار', nameFr: 'Noire', glossEn: 'Quarter', beats: 1, glyph: '\u{1D158}\u{1D165}' },
      { id: 'croche', nameAr: 'كروش', nameFr: 'Croche', glossEn: 'Eighth', beats: 0.5, glyph: '\u{1D158}\u{1D165}\u{1D16E}' },
    ] as const
  ).map((b): BeatValue => Object.freeze({ ...b })),
);

export function beatValueById(id: string): BeatValue | null {
  return BEATS.find((b) => b.id === id) ?? null;
}

export const BEATS_PER_BAR = 4;
/** The metronome slider's range in beats per minute. */
export const TEMPO_RANGE = Object.freeze({ min: 40, max: 208 });
export const TEMPO_DEFAULT = 60;
/** Bars of count-in before a timed exercise. */
export const COUNT_IN_BARS = 2;

export function beatSeconds(bpm: number): number {
  return 60 / bpm;
}
