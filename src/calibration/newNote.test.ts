import { describe, expect, it } from 'vitest';
import type { PitchFrame } from '../engine/types.ts';
import { frequencyOfQ } from '../music/index.ts';
import { NewNoteGate, SETTLE_READINGS } from './newNote.ts';

const LOW = 100;
const frame = (q: number | null, conf = 0.9): PitchFrame => ({ t: 0, f0: q === null ? null : frequencyOfQ(q, 440), conf, rms: 0.1 });

/** Pushes readings and returns the index of the one that opened the gate (or −1) and what it let through. */
function feed(qs: readonly (number | null)[]) {
  const gate = new NewNoteGate(LOW, 440);
  for (let i = 0; i < qs.length; i++) {
    const passed = gate.push(frame(qs[i]));
    if (passed) return { at: i, passed: passed.map((f) => f.f0) };
  }
  return { at: -1, passed: [] };
}

const repeat = (q: number | null, n: number) => Array.from({ length: n }, () => q);

describe('the gate before the high hold', () => {
  it.each([
    ['the low note still sounding (with a 30-cent wobble) never opens it', [...repeat(LOW, 40), ...repeat(LOW + 0.6, 40)], -1],
    ['a steady new note opens it after the settling readings', repeat(LOW + 20, 10), SETTLE_READINGS - 1],
    ['the tail of the low note, then the new note', [...repeat(LOW, 50), ...repeat(LOW + 20, 10)], 50 + SETTLE_READINGS - 1],
    ['a breath between them neither counts nor resets', [...repeat(LOW, 5), ...repeat(LOW + 20, 3), ...repeat(null, 20), ...repeat(LOW + 20, 3)], 30],
    ['a slide up is passed over until the voice settles', [...repeat(LOW, 5), 102, 104, 106, 108, 110, 112, 114, 116, 118, ...repeat(LOW + 20, 10)], 14 + SETTLE_READINGS - 1],
  ])('%s', (_, qs, at) => {
    expect(feed(qs).at).toBe(at);
  });

  it('lets through the settled run, not the slide before it, then every frame', () => {
    const gate = new NewNoteGate(LOW, 440);
    for (const q of [LOW, 105, 110, 115]) expect(gate.push(frame(q))).toBeNull();
    let passed: PitchFrame[] | null = null;
    for (let i = 0; i < SETTLE_READINGS && !passed; i++) passed = gate.push(frame(120));
    expect(passed?.map((f) => f.f0)).toEqual(repeat(frequencyOfQ(120, 440), SETTLE_READINGS));
    expect(gate.open).toBe(true);
    expect(gate.push(frame(LOW))).toHaveLength(1);
  });

  it('ignores readings below the measurement confidence', () => {
    const gate = new NewNoteGate(LOW, 440);
    for (let i = 0; i < 20; i++) expect(gate.push(frame(LOW + 20, 0.5))).toBeNull();
  });
});
