import { describe, expect, it } from 'vitest';
import { frequencyOfQ, instrumentById } from '../../music/index.ts';
import { freePlayModeOf, freePlayReading, freePlayUnavailableReason, placeOf } from './logic.ts';

const frame = (f0: number | null) => ({ t: 0, f0, conf: 0.1, rms: 0.1 });

describe('where free play places a note', () => {
  it.each([
    ['oud', 100, 'وتر ري مفتوح', { course: 2, dastan: 0 }],
    ['oud', 124, 'وتر دو — دستان ٢', { course: 4, dastan: 2 }],
    ['oud', 103, 'وتر ري — بين الدستان ١ والذي يليه', { course: 2, dastan: 1.5 }],
    ['oud6', 76, 'وتر دو الغليظ — دستان ٢', { course: 0, dastan: 2 }],
    ['violin', 142, 'وتر لا — الإصبع ١ — الموضع الأول', { course: 2, dastan: 2 }],
    ['qanun', 124, 'جوقة ري', { course: 15, dastan: 0 }],
  ])('%s q%d: %s', (id, q, text, mark) => {
    const place = placeOf(q, instrumentById(id))!;
    expect(place.text).toBe(text);
    expect(place.mark).toEqual({ ...mark, tone: 'active' });
  });

  it('names no place for the voice, or below the lowest string', () => {
    expect(placeOf(120, instrumentById('voice'))).toBeNull();
    expect(placeOf(70, instrumentById('oud'))).toBeNull();
  });
});

describe('the free-play reading', () => {
  it('names the note, its deviation and register, whatever the confidence', () => {
    const r = freePlayReading(frame(frequencyOfQ(103) * 2 ** (6 / 1200)), 440, instrumentById('oud'))!;
    expect(r.nameAr).toContain('سيكاه');
    expect(r.detailAr).toBe(`+٦ سنت · المنطقة: ${r.note.register}`);
    expect(r.place?.text).toBe('وتر ري — بين الدستان ١ والذي يليه');
  });

  it('has no reading without f0', () => {
    expect(freePlayReading(frame(null), 440, instrumentById('oud'))).toBeNull();
  });

  it.each([
    ['oud', 'play'],
    ['voice', 'unmeasured'],
    ['qanun', 'unmeasured'],
  ])('%s → %s', (id, mode) => {
    expect(freePlayModeOf(instrumentById(id))).toBe(mode);
  });

  it('explains an unmeasured instrument', () => {
    expect(freePlayUnavailableReason(instrumentById('qanun'))).toBe(
      'في العزف الحُرّ أكتب اسم النغمة وبُعدها بالسنت، ولا أضمن أيّاً منهما قبل أن أقيس كيف أسمع القانون.',
    );
  });
});
