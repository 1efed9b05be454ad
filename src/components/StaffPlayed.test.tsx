// @vitest-environment happy-dom
// The ring a graded staff shows where a wrong note was heard.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { parseNoteSpec } from '../music/index.ts';
import { StaffView } from './StaffView.tsx';
import { staffLineOf } from './staffLayout.ts';
import { loadVexFlowWithFixedMeasure } from './vexflowTesting.ts';

let root: HTMLElement | null = null;

beforeAll(async () => {
  await loadVexFlowWithFixedMeasure();
});

afterEach(() => {
  if (!root) return;
  render(null, root);
  root.remove();
  root = null;
});

async function drawn(played: (string | null)[]): Promise<HTMLElement> {
  const el = document.createElement('div');
  root = el;
  document.body.appendChild(el);
  render(
    <StaffView notes={['E4', 'F4', 'G4', 'A4'].map(parseNoteSpec)} played={played.map((s) => (s ? parseNoteSpec(s) : null))} />,
    el,
  );
  for (let i = 0; i < 200 && !el.querySelector('g.vf-stavenote'); i++) await new Promise((r) => setTimeout(r, 5));
  return el;
}

describe('the played-here ring on the staff', () => {
  it.each([
    ['C4', 0],
    ['E4', 1],
    ['F4', 1.5],
    ['B4', 3],
    ['C5', 3.5],
    ['G3', -1.5],
  ])('%s sits on note line %f', (spec, line) => {
    expect(staffLineOf(parseNoteSpec(spec))).toBe(line);
  });

  it('rings the wrong note beside its column, with its sign, and nothing for the right ones', async () => {
    const el = await drawn([null, 'F#4', null, 'Ad4']);
    const rings = [...el.querySelectorAll('.staff-view__played-head')];
    expect(rings).toHaveLength(2);
    const columns = [...el.querySelectorAll('g.vf-stavenote')];
    expect(columns).toHaveLength(4);
    // F♯4 shares F4's space; A half-flat sits half a line above F, on A's space, higher on the page.
    const [f, a] = rings.map((r) => Number(r.getAttribute('cy')));
    expect(a).toBeLessThan(f);
    expect(f - a).toBeCloseTo(10, 5);
    expect([...el.querySelectorAll('.staff-view__played-sign')].map((t) => t.textContent)).toEqual(['♯', '\u{1D133}']);
  });

  it('draws no ring when nothing was played wrong', async () => {
    const el = await drawn([null, null, null, null]);
    expect(el.querySelectorAll('.staff-view__played-head')).toHaveLength(0);
  });
});
