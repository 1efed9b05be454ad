import { describe, expect, it } from 'vitest';
import { mirrorCapabilities } from './framing.ts';
import { MirrorPipeline } from './pipeline.ts';
import { handAt } from './testHands.ts';
import type { Hand, HandFrame } from './types.ts';

const OUD = mirrorCapabilities({ excitation: 'plucked', layout: 'dastan' });
const frame = (t: number, hands: Hand[]): HandFrame => ({ t, synced: true, fps: 30, hands });
const still = (x: number) => handAt({ cx: x, cy: 0.5, width: 0.1 });
/** A picking hand swinging up and down by a palm width. */
const swinging = (x: number, i: number) => handAt({ cx: x, cy: 0.5 + (i % 2 ? 0.05 : -0.05), width: 0.1 });

describe('the mirror pipeline', () => {
  it('names the hands once one moves, and follows each named hand only while it is in the picture', () => {
    const p = new MirrorPipeline(OUD);
    for (let i = 0; i < 30; i++) p.frame(frame(i / 30, [still(0.3), swinging(0.7, i)]), () => 0.5, i * 33);
    expect(p.display().rolesKnown).toBe(true);
    expect(p.closeup().fretting?.centre.x).toBeCloseTo(0.3, 6);
    expect(p.closeup().picking?.centre.x).toBeCloseTo(0.7, 6);
    expect(p.closeup().fallback).toBeNull();
    expect(p.neckSeen).toBe(true);
    expect(p.axis?.x).toBeCloseTo(1, 1);
    // The picking hand leaves: it still has a track for a moment, but the close-up must see it gone.
    p.frame(frame(1.01, [still(0.3)]), () => 0.5, 1010);
    expect(p.closeup().picking).toBeNull();
  });

  it('without names follows the hand nearest the one it followed', () => {
    const p = new MirrorPipeline(OUD);
    p.frame(frame(0, [still(0.6)]), () => 0.5, 0);
    expect(p.closeup().fallback?.centre.x).toBeCloseTo(0.6, 6);
    p.frame(frame(0.033, [still(0.2), still(0.62)]), () => 0.5, 33);
    expect(p.closeup().fallback?.centre.x).toBeCloseTo(0.62, 6);
    p.frame(frame(0.066, []), () => 0.5, 66);
    expect(p.closeup().fallback).toBeNull();
  });

  it('samples the light at most every half second, and forgets everything on reset', () => {
    const p = new MirrorPipeline(OUD);
    let asked = 0;
    const light = () => (asked++, 0);
    for (let i = 0; i < 30; i++) p.frame(frame(i / 30, [still(0.3)]), light, i * 33);
    expect(asked).toBe(2); // at 0 and at 528 ms
    expect(p.quality().luminance).toBeCloseTo(0.81, 6);
    p.reset();
    expect(p.quality().luminance).toBe(1);
    expect(p.display().framing.text).toBe('أضبط الإطار…');
    expect(p.closeup()).toEqual({ fretting: null, picking: null, fallback: null });
  });
});
