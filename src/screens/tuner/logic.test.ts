import { describe, expect, it } from 'vitest';
import { effectiveInstrument, frequencyOfQ, instrumentById } from '../../music/index.ts';
import {
  drillNotes,
  frequencyText,
  tunerModeOf,
  tunerReading,
  tunerStrings,
  tunerUnavailableReason,
  verdictOf,
  verdictText,
  withTunedCourse,
} from './logic.ts';
import { measuredProfile } from '../../music/testing.ts';

const frame = (f0: number | null) => ({ t: 0, f0, conf: 1, rms: 0.1 });
const detuned = (q: number, cents: number, refA4 = 440) => frequencyOfQ(q, refA4) * 2 ** (cents / 1200);

describe('tuner reading and advice', () => {
  it.each([
    [0, 'مضبوط'],
    [-8, 'مضبوط'],
    [8, 'مضبوط'],
    [-9, 'منخفض — شدّ الوتر'],
    [9, 'مرتفع — أرخِ الوتر'],
    [-20, 'منخفض — شدّ الوتر'],
  ])('automatic: %d cents from the nearest note reads %s', (cents, verdict) => {
    const r = tunerReading(frame(detuned(103, cents)), 440, null)!;
    expect(r.target).toBe(103);
    expect(r.cents).toBeCloseTo(cents, 6);
    expect(verdictText(verdictOf(r.cents))).toBe(verdict);
  });

  it('measures from the chosen string, however far, and not from the nearest note', () => {
    const r = tunerReading(frame(frequencyOfQ(104)), 440, 100)!; // E3 against the D3 string
    expect(r.target).toBe(100);
    expect(r.cents).toBeCloseTo(200, 6);
    expect(verdictText(verdictOf(r.cents))).toBe('مرتفع — أرخِ الوتر');
    const auto = tunerReading(frame(frequencyOfQ(104)), 440, null)!;
    expect([auto.target, Math.round(auto.cents)]).toEqual([104, 0]);
  });

  it('follows the reference pitch', () => {
    const r = tunerReading(frame(detuned(138, -5, 442)), 442, null)!;
    expect([r.target, Math.round(r.cents)]).toEqual([138, -5]);
  });

  it.each([null, 0])('has no reading for a frame with f0 %s, and then waits', (f0) => {
    expect(tunerReading(frame(f0), 440, null)).toBeNull();
    expect(tunerReading(null, 440, 100)).toBeNull();
    expect(verdictText(verdictOf(null))).toBe('بانتظار الصوت…');
  });

  it('marks a course tuned once, within 12 cents', () => {
    const none = new Set<number>();
    expect(withTunedCourse(none, 3, 13)).toBe(none);
    expect(withTunedCourse(none, 3, null)).toBe(none);
    const once = withTunedCourse(none, 3, -12);
    expect([...once]).toEqual([3]);
    expect([...withTunedCourse(once, 3, 40)]).toEqual([3]);
  });
});

describe('tuner strings and read-outs', () => {
  it('offers the preset courses for the oud, an unknown tuning meaning five courses', () => {
    const oud = instrumentById('oud');
    expect(tunerStrings(oud, 'arabic6').map((s) => [s.nameAr, s.written, s.open])).toEqual([
      // Written where oud players read them, an octave above the open pitch.
      ['دو الغليظ', 'C3', 72],
      ['فا', 'F3', 82],
      ['لا', 'A3', 90],
      ['ري', 'D4', 100],
      ['صول', 'G4', 110],
      ['دو', 'C5', 120],
    ]);
    expect(tunerStrings(oud, 'nonsense').map((s) => s.written)).toEqual(['F3', 'A3', 'D4', 'G4', 'C5']);
    expect(tunerStrings(instrumentById('violin'), 'arabic6').map((s) => s.written)).toEqual(['G3', 'D4', 'A4', 'E5']);
  });

  it('gives the qanun its courses in order, lowest first', () => {
    const list = tunerStrings(instrumentById('qanun'), 'arabic5');
    expect(list).toHaveLength(27);
    expect(list.map((s) => s.index)).toEqual([...list.keys()]);
    expect([list[0].nameAr, list[0].written, list.at(-1)!.nameAr, list.at(-1)!.written]).toEqual([
      'دو الغليظ',
      'C2',
      'لا الجواب',
      'A5',
    ]);
    expect(list.every((s, i) => i === 0 || s.open > list[i - 1].open)).toBe(true);
  });

  it.each([
    [146.83238, 'arabic', '١٤٦٫٨'],
    [146.83238, 'western', '146.8'],
    [440, 'western', '440.0'],
    [440, 'arabic', '٤٤٠٫٠'],
    [82.449, 'western', '82.4'],
  ] as const)('writes %d Hz in %s digits as %s', (hz, digits, out) => {
    expect(frequencyText(hz, digits)).toBe(out);
  });

  it('drills sikah and the B half-flat in two octaves', () => {
    expect(drillNotes().map((n) => [n.q, n.label, n.written])).toEqual([
      [127, 'سيكاه', 'E𝄳4'],
      [141, 'أوج', 'B𝄳4'],
      [103, 'قرار سيكاه', 'E𝄳3'],
      [117, 'عراق', 'B𝄳3'],
    ]);
    // On the oud the same sounds are named and written an octave up.
    expect(drillNotes(24).map((n) => [n.q, n.label, n.written])).toEqual([
      [127, 'بزرك', 'E𝄳5'],
      [141, 'جواب أوج', 'B𝄳5'],
      [103, 'سيكاه', 'E𝄳4'],
      [117, 'أوج', 'B𝄳4'],
    ]);
  });
});

describe('which tuner an instrument gets', () => {
  const caps = { engine: 'browser', listen: true, measureLatency: false, recordUsage: false, chooseInput: false } as const;
  const now = new Date('2026-03-01T00:00:00Z').getTime();

  it.each([
    ['oud', 'string'],
    ['oud6', 'string'],
    ['violin', 'string'],
    ['voice', 'unsupported'],
    ['qanun', 'unmeasured'],
  ])('%s → %s', (id, mode) => {
    expect(tunerModeOf(instrumentById(id))).toBe(mode);
  });

  it('gives the calibrated qanun the course tuner', () => {
    const settings = { refA4: 440, inputDevice: null, measuredAudio: { qanun: measuredProfile({ at: '2026-02-20T00:00:00Z' }) } };
    const qanun = effectiveInstrument(instrumentById('qanun'), settings, now, caps);
    expect(tunerModeOf(qanun)).toBe('course');
    expect(tunerUnavailableReason(qanun)).toBeNull();
  });

  it('explains why', () => {
    expect(tunerUnavailableReason(instrumentById('voice'))).toBe('الدوزان يحتاج أوتاراً مفتوحة، والصوت لا يُدوزَن — يُدرَّب.');
    expect(tunerUnavailableReason(instrumentById('qanun'))).toBe(
      'الدوزان يحكم بـ±٨ سنتات، ولا أضمن هذه الدقّة قبل أن أقيس كيف أسمع القانون.',
    );
  });
});
