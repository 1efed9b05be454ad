import { describe, expect, it } from 'vitest';
import {
  JINS,
  MAQAMAT,
  SCALES,
  buildFromIntervals,
  buildJins,
  buildMaqam,
  buildScale,
  intervalsOf,
  maqamBrackets,
  maqamIntervals,
  notesOfSource,
  recogniseJins,
  shiftOctaves,
  type Maqam,
  type NoteSource,
} from './scales.ts';
import { parseNoteSpec } from './spelling.ts';

const latin = (notes: readonly { latin: string }[]) => notes.map((n) => n.latin).join(' ');

describe('building from intervals', () => {
  it('gives every degree the next letter and carries the octave past B', () => {
    const notes = buildFromIntervals(parseNoteSpec('A3'), [4, 4, 2, 4]);
    expect(latin(notes)).toBe('A3 B3 C♯4 D4 E4');
  });

  it('spells a jins on its tonic', () => {
    expect(latin(buildJins(JINS.hijaz, parseNoteSpec('D4')))).toBe('D4 E♭4 F♯4 G4');
    expect(latin(buildJins(JINS.rast, parseNoteSpec('G3')))).toBe('G3 A3 B𝄳3 C4');
  });

  it('fails when the next letter would need more than a whole tone', () => {
    expect(() => buildFromIntervals(parseNoteSpec('C4'), [4, 10])).toThrow(
      new Error('تعذّر تهجئة الدرجة التالية بعد D4 ببعد 10 ربع تون'),
    );
    expect(() => buildFromIntervals(parseNoteSpec('Ed4'), [-2])).toThrow(
      new Error('تعذّر تهجئة الدرجة التالية بعد E𝄳4 ببعد -2 ربع تون'),
    );
  });

  it('moves a note by octaves without respelling it', () => {
    expect(shiftOctaves(parseNoteSpec('B#3'), 1)).toMatchObject({ latin: 'B♯4', qIndex: 144 });
    expect(shiftOctaves(parseNoteSpec('Ed4'), -2).qIndex).toBe(127 - 48);
  });

  it('reads back the intervals of a built line', () => {
    expect(intervalsOf(buildMaqam(MAQAMAT.rast))).toEqual([4, 3, 3, 4, 4, 3, 3]);
    expect(intervalsOf([])).toEqual([]);
  });
});

describe('scales', () => {
  it.each([
    ['major_do', 0, 'C4 D4 E4 F4 G4 A4 B4 C5'],
    ['major_sol', 0, 'G4 A4 B4 C5 D5 E5 F♯5 G5'],
    ['major_re', 0, 'D4 E4 F♯4 G4 A4 B4 C♯5 D5'],
    ['major_la', 0, 'A3 B3 C♯4 D4 E4 F♯4 G♯4 A4'],
    ['minor_la', 0, 'A3 B3 C4 D4 E4 F4 G4 A4'],
    ['major_do', -1, 'C3 D3 E3 F3 G3 A3 B3 C4'],
  ])('%s shifted %d', (id, shift, expected) => {
    expect(latin(buildScale(SCALES[id], shift))).toBe(expected);
  });
});

describe('maqamat', () => {
  it('builds rast from its root jins, the gap and its branch jins', () => {
    expect(maqamIntervals(MAQAMAT.rast)).toEqual([4, 3, 3, 4, 4, 3, 3]);
    expect(latin(buildMaqam(MAQAMAT.rast))).toBe('C4 D4 E𝄳4 F4 G4 A4 B𝄳4 C5');
    expect(latin(buildMaqam(MAQAMAT.rast, 1))).toBe('C5 D5 E𝄳5 F5 G5 A5 B𝄳5 C6');
  });

  it('brackets the two ajnas by note index', () => {
    expect(maqamBrackets(MAQAMAT.rast)).toEqual([
      { jins: JINS.rast, from: 0, to: 3 },
      { jins: JINS.rast, from: 4, to: 7 },
    ]);
  });

  const broken = (changes: Partial<Maqam>): Maqam => ({ ...MAQAMAT.rast, id: 'broken', ...changes });

  it.each([
    ['an unknown root jins', broken({ rootJins: 'saba' }), 'جنس غير معروف في broken'],
    ['an unknown branch jins', broken({ branchJins: 'saba' }), 'جنس غير معروف في broken'],
    ['a branch inside the root', broken({ branchStartQ: 8 }), 'جنس الفرع في broken يبدأ قبل نهاية جنس الأصل'],
  ])('refuses %s', (_, maqam, message) => {
    expect(() => maqamIntervals(maqam)).toThrow(new Error(message));
    expect(() => buildMaqam(maqam)).toThrow(new Error(message));
  });

  it('allows a branch that starts right where the root ends', () => {
    expect(maqamIntervals(broken({ branchStartQ: 10 }))).toEqual([4, 3, 3, 0, 4, 3, 3]);
  });
});

describe('notesOfSource', () => {
  it.each<[string, NoteSource, string]>([
    ['a scale', { scaleId: 'major_do' }, 'C4 D4 E4 F4 G4 A4 B4 C5'],
    ['a scale an octave down', { scaleId: 'major_do', octaveShift: -1 }, 'C3 D3 E3 F3 G3 A3 B3 C4'],
    ['a maqam descending', { maqamId: 'rast', direction: 'descending' }, 'C5 B𝄳4 A4 G4 F4 E𝄳4 D4 C4'],
    ['a jins on C4 by default', { jinsId: 'rast' }, 'C4 D4 E𝄳4 F4'],
    ['a jins on its tonic', { jinsId: 'bayati', jinsTonic: 'D4' }, 'D4 E𝄳4 F4 G4'],
    ['a jins moved by octaves', { jinsId: 'bayati', jinsTonic: 'D4', octaveShift: -1 }, 'D3 E𝄳3 F3 G3'],
    ['explicit notes as written', { notes: ['Ed3', 'F3', 'G3'] }, 'E𝄳3 F3 G3'],
    ['explicit notes ignore the octave shift', { notes: ['Ed3', 'F3'], octaveShift: 2 }, 'E𝄳3 F3'],
    ['explicit notes descending', { notes: ['C4', 'D4'], direction: 'descending' }, 'D4 C4'],
    ['a scale before notes', { scaleId: 'minor_la', notes: ['C4'] }, 'A3 B3 C4 D4 E4 F4 G4 A4'],
    ['a maqam before a jins', { maqamId: 'rast', jinsId: 'kurd' }, 'C4 D4 E𝄳4 F4 G4 A4 B𝄳4 C5'],
    ['an unknown direction ascends', { jinsId: 'kurd', direction: 'sideways' }, 'C4 D♭4 E♭4 F4'],
    ['an empty note list', { notes: [] }, ''],
  ])('%s', (_, source, expected) => {
    expect(latin(notesOfSource(source))).toBe(expected);
  });

  it.each<[string, NoteSource, string]>([
    ['an unknown scale', { scaleId: 'major_mi' }, 'سلم غير معروف: major_mi'],
    ['an unknown maqam', { maqamId: 'saba' }, 'مقام غير معروف: saba'],
    ['an unknown jins', { jinsId: 'saba' }, 'جنس غير معروف: saba'],
    ['an inherited property name', { scaleId: 'toString' }, 'سلم غير معروف: toString'],
    ['a bad jins tonic', { jinsId: 'rast', jinsTonic: 'X4' }, 'تعذّر تحليل اسم النغمة: "X4"'],
    ['a bad explicit note', { notes: ['C4', 'Cx4'] }, 'تعذّر تحليل اسم النغمة: "Cx4"'],
    ['nothing at all', {}, 'لا يوجد تعريف للنغمات في هذا التمرين'],
    ['only a direction', { direction: 'descending' }, 'لا يوجد تعريف للنغمات في هذا التمرين'],
  ])('refuses %s', (_, source, message) => {
    expect(() => notesOfSource(source)).toThrow(new Error(message));
  });
});

describe('recogniseJins', () => {
  const q = (...specs: string[]) => specs.map((s) => parseNoteSpec(s).qIndex);

  it.each([
    ['C D E𝄳 F', q('C4', 'D4', 'Ed4', 'F4'), 'rast', 0],
    ['C D E F', q('C4', 'D4', 'E4', 'F4'), 'ajam', 0],
    ['D E𝄳 F G', q('D4', 'Ed4', 'F4', 'G4'), 'bayati', 4],
    ['D E♭ F♯ G, in any octave and order', q('G3', 'F#4', 'D5', 'Eb4', 'D4'), 'hijaz', 4],
  ])('%s is one jins', (_, qs, jins, tonic) => {
    expect(recogniseJins(qs)).toEqual({ jins: JINS[jins], tonic, covered: 4 });
  });

  it.each([
    ['three pitch classes', q('C4', 'D4', 'E4', 'C5')],
    ['C♯ D E F, which no jins holds', q('C#4', 'D4', 'E4', 'F4')],
    ['five pitch classes', q('C4', 'D4', 'E4', 'F4', 'G4')],
    ['nothing', []],
  ])('%s give none', (_, qs) => {
    expect(recogniseJins(qs)).toBeNull();
  });
});
