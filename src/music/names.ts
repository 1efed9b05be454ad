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

/** Eastern degree names by pitch class, the same in every octave. */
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

/** The octave above the tonic has a name of its own. */
export const KARDAN = 'كردان';

export function easternNameOf(q: number, tonic?: number | null): string | null {
  if (tonic != null && q - tonic === 24) return KARDAN;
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
