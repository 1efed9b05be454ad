import { describe, expect, it } from 'vitest';
import type { EditableMelody, MelodyNote } from '../../compose/index.ts';
import { noteAt, stretchesOf, timeStep } from './CurveCard.tsx';
import { instrumentById } from '../../music/index.ts';
import { beatsInWords, jinsRemark, noteChips, smoothingReportLine, staffInputOf, takeIsSilent } from './logic.ts';

const note = (qIndex: number, changes: Partial<MelodyNote> = {}): MelodyNote => ({
  qIndex,
  centsOffset: 0,
  seconds: 0.5,
  beats: 1,
  rest: false,
  confidence: 0.95,
  loose: false,
  edited: false,
  ...changes,
});
const melodyOf = (notes: MelodyNote[], changes: Partial<EditableMelody> = {}): EditableMelody => ({
  bpm: 120,
  bpmGuessed: true,
  notes,
  ...changes,
});

describe('compose wording', () => {
  it.each([
    [0, '٠ نبضة'],
    [1, 'نبضة واحدة'],
    [2, 'نبضتان'],
    [3, '٣ نبضات'],
    [10, '١٠ نبضات'],
    [11, '١١ نبضة'],
    [103, '١٠٣ نبضات'],
  ])('%i beats read "%s"', (n, words) => {
    expect(beatsInWords(n)).toBe(words);
  });

  it.each([
    [0, 0, true],
    [500, 0.004, true],
    [500, 0.0041, false],
  ])('%i frames at loudest %f: silent %s', (frames, rms, silent) => {
    expect(takeIsSilent(frames, rms)).toBe(silent);
  });

  it('names the one jins that holds every sounding note, and stays quiet otherwise', () => {
    // C D E-half-flat F: rast on C.
    expect(jinsRemark(melodyOf([note(120), note(124), note(127), note(130), note(124, { rest: true })]))).toBe(
      'نغماتك كلّها تقع في جنس راست على دو. هذه ملاحظة لا تصحيح — لن أحرّك نغمة نحو جنس.',
    );
    expect(jinsRemark(melodyOf([note(120), note(124)]))).toBeNull();
    // A tonic off the naturals is named with its accidental.
    expect(jinsRemark(melodyOf([note(131), note(134), note(137), note(141)]))).toMatch(/في جنس بياتي على فا نصف دييز\./u);
  });

  it('reports the smoothing with only the sentences that apply', () => {
    const report = {
      slides: 3,
      octavesRepaired: 2,
      breathsBridged: 1,
      drifting: 0,
      wobblesMerged: 0,
      steadied: 80,
      wobbleCents: 17.6,
      steadyRuns: 4,
      idle: false,
    };
    const notes = [note(120), note(124), note(127), note(130)];
    expect(smoothingReportLine(melodyOf(notes, { smoothing: report, unsmoothedNotes: 6 }))).toBe(
      'ثبّتّ ٤ نغمة، وكان صوتك يتأرجح نحو ١٨ سنتاً حولها. بلا تنعيم كنت سأكتب ٦ نغمة، ومعه ٤. وعددت ١ شهقة داخل نغمة لا فاصلاً بين نغمتين. وأصلحت أوكتافاً سقط من الكاشف لحظة.',
    );
    const plain = { ...report, octavesRepaired: 0, breathsBridged: 0 };
    expect(smoothingReportLine(melodyOf(notes, { smoothing: plain, unsmoothedNotes: 4 }))).toBe(
      'ثبّتّ ٤ نغمة، وكان صوتك يتأرجح نحو ١٨ سنتاً حولها.',
    );
    expect(smoothingReportLine(melodyOf(notes, { smoothing: { ...report, idle: true } }))).toBeNull();
  });
});

describe('what the staff and the curve are given', () => {
  it('spells the sounding notes as one line, keeps rests in place and groups triplets', () => {
    const third = 1 / 3;
    const input = staffInputOf(
      melodyOf([
        note(120),
        note(120, { rest: true, beats: 0.5 }),
        note(124, { beats: third, tuplet: 3 }),
        note(127, { beats: third, tuplet: 3 }),
        note(130, { beats: third, tuplet: 3 }),
      ]),
      instrumentById('violin'),
    );
    expect(input.durations).toEqual(['q', '8r', '8', '8', '8']);
    expect(input.tuplets).toEqual([[2, 3, 4]]);
    expect(input.notes.map((n) => n.latin)).toEqual(['C4', 'C4', 'D4', 'E𝄳4', 'F4']);
  });

  // The oud is read an octave above its sound; the melody keeps the pitches heard.
  it.each([
    ['oud', ['G4', 'E𝄳5', 'C6'], true, 'مي نصف بيمول (بزرك)'],
    ['oud6', ['G4', 'E𝄳5', 'C6'], true, 'مي نصف بيمول (بزرك)'],
    ['violin', ['G3', 'E𝄳4', 'C5'], false, 'مي نصف بيمول (سيكاه)'],
    ['qanun', ['G3', 'E𝄳4', 'C5'], false, 'مي نصف بيمول (سيكاه)'],
    ['voice', ['G3', 'E𝄳4', 'C5'], false, 'مي نصف بيمول (سيكاه)'],
  ])('on the %s the staff writes %j (small 8 below the clef: %s)', (id, latin, octaveBelow, chipName) => {
    const melody = melodyOf([note(110), note(120, { rest: true }), note(127), note(144)]);
    const input = staffInputOf(melody, instrumentById(id));
    expect(input.notes.filter((_, i) => !melody.notes[i].rest).map((n) => n.latin)).toEqual(latin);
    expect(input.octaveBelow).toBe(octaveBelow);
    // The chips name what the staff writes, and the melody is not moved.
    const chips = noteChips(melody, instrumentById(id));
    expect(chips[2].label).toBe(`${chipName} — ${latin[1]}`);
    expect(melody.notes.map((n) => n.qIndex)).toEqual([110, 120, 127, 144]);
  });

  it.each([
    [2.5, 0.5],
    [3.1, 1],
    [8, 1],
    [8.5, 2],
  ])('a take of %f s is labelled every %f s', (seconds, step) => {
    expect(timeStep(seconds)).toBe(step);
  });

  it('finds the written note under a moment of the take, never a rest', () => {
    const m = melodyOf([
      note(120, { tStart: 0, tEnd: 0.5 }),
      note(120, { rest: true, tStart: 0.5, tEnd: 1 }),
      note(124, { tStart: 1, tEnd: 1.5 }),
    ]);
    expect([0.2, 0.7, 1.2].map((t) => noteAt(m, t))).toEqual([0, null, 2]);
  });

  it('breaks the drawn line where the take falls silent', () => {
    const points = [0, 0.01, 0.02, 0.2, 0.21].map((t) => ({ t, q: 120 }));
    expect(stretchesOf(points).map((s) => s.map((p) => p.t))).toEqual([
      [0, 0.01, 0.02],
      [0.2, 0.21],
    ]);
  });

  it('gives each note a chip with its name, its marks and the length heard', () => {
    const chips = noteChips(
      melodyOf([
        note(127, { seconds: 0.456, loose: true }),
        note(127, { rest: true, confidence: 1 }),
        note(130, { confidence: 0.87 }),
        note(130, { confidence: 0.88 }),
      ]),
      instrumentById('voice'),
    );
    expect(chips.map((c) => [c.label.split(' — ')[0], c.loose, c.unsure])).toEqual([
      ['مي نصف بيمول (سيكاه)', true, false],
      ['سكتة', false, false],
      ['فا (جهاركاه)', false, true],
      ['فا (جهاركاه)', false, false],
    ]);
    expect(chips[0].title).toBe('طولها كما سمعته: ٠٫٤٦ ثانية');
  });
});
