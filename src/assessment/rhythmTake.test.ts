// A rhythm tapped for real: FluidSynth renders of a woodblock and of a short
// plucked note go through the browser line's attack detector, and the timing
// grade must be the one a teacher would give.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { floatWav, requireBuilt } from '../cli/fixtures.ts';
import { captureOfFile } from '../cli/takeAnalysis.ts';
import { RHYTHMS, detectorProfileOf, instrumentById, type RhythmId } from '../music/index.ts';
import { PROGRAM, renderNotes } from '../testaudio/render.ts';
import { expectedStrokes, gradeRhythm } from './rhythm.ts';

const WOODBLOCK = 115;
let dir: string;
beforeAll(() => {
  requireBuilt();
  dir = mkdtempSync(join(tmpdir(), 'ludra-rhythm-'));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** The strokes played `late` seconds off, the file starting at the first count-in beat; dum low, tak high. */
function tapped(id: RhythmId, program: number, late = 0, skip: number[] = []): string {
  const strokes = expectedStrokes(RHYTHMS[id], 80, 2).filter((s) => !skip.includes(s.index));
  const notes = strokes.map((s) => ({ midi: s.kind === 'dum' ? 60 : 72, start: s.t + late, duration: 0.12, velocity: 110 }));
  const { sampleRate, samples } = renderNotes(notes, { program, tail: 0.8 });
  const path = join(dir, `${id}-${program}-${late}-${skip.join('.')}.wav`);
  writeFileSync(path, floatWav(samples, sampleRate));
  return path;
}

async function graded(path: string, id: RhythmId, instrument: string) {
  const { onsets } = await captureOfFile(path, detectorProfileOf(instrumentById(instrument)));
  return gradeRhythm(
    onsets.map((o) => o.t),
    { rhythm: RHYTHMS[id], bpm: 80, cycles: 2, t0: 0, passScore: 70, titleAr: 'الإيقاع' },
  );
}

describe('a rhythm tapped into the attack detector', () => {
  it.each([
    ['maqsum', WOODBLOCK, 'qanun'],
    ['maqsum', PROGRAM.oud, 'oud'],
    ['wahda', WOODBLOCK, 'violin'],
  ] as const)('%s tapped on time (program %i, %s profile) grades excellent on every stroke', async (id, program, instrument) => {
    const result = await graded(tapped(id, program), id, instrument);
    expect(result.verdicts.map((v) => v.grade)).toEqual(result.verdicts.map(() => 'excellent'));
    expect(result.extras).toEqual([]);
    expect(result.score).toBe(100);
  });

  it('maqsum tapped 100 ms late with a stroke left out: good, dragged, and the missing stroke named', async () => {
    const result = await graded(tapped('maqsum', WOODBLOCK, 0.1, [7]), 'maqsum', 'oud');
    expect(result.verdicts.map((v) => v.grade)).toEqual([...Array(7).fill('good'), null, 'good', 'good']);
    expect(result.verdicts[7].messageAr).toBe('لم أسمع الضربة الثالثة (تك) في الدورة الثانية');
    expect(result.tendencyAr).toContain('تميل إلى التأخّر');
    expect(result.score).toBe(63);
  });
});
