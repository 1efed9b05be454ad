// @vitest-environment happy-dom
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { parseNoteSpec } from '../music/index.ts';
import { StaffView, loadVexFlow, type StaffViewProps } from './StaffView.tsx';
import { STAFF, predictedNoteBottom } from './staffLayout.ts';
import { loadVexFlowWithFixedMeasure } from './vexflowTesting.ts';

const HALF_FLAT_GLYPH = '\uE280';
// SMuFL's accidentals block.
const ANY_ACCIDENTAL = /[\uE260-\uE2FF]/u;

let root: HTMLElement;

beforeAll(async () => {
  await loadVexFlowWithFixedMeasure();
});

afterEach(() => {
  render(null, root);
  root.remove();
  delete (globalThis as { ResizeObserver?: unknown }).ResizeObserver;
});

async function until<T>(probe: () => T | null | undefined): Promise<T> {
  for (let i = 0; i < 200; i++) {
    const found = probe();
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error('the staff never settled');
}

async function drawn(props: StaffViewProps): Promise<HTMLElement> {
  root = document.createElement('div');
  document.body.appendChild(root);
  render(<StaffView {...props} />, root);
  await until(() => root.querySelector('svg') ?? root.querySelector('.staff-view__error'));
  return root;
}

const notes = (...specs: string[]) => specs.map(parseNoteSpec);
const groups = (el: HTMLElement) => [...el.querySelectorAll('g.vf-stavenote')];
const overlayTexts = (el: HTMLElement, modifier: string) =>
  [...el.querySelectorAll(`.staff-view__label--${modifier}`)].map((t) => t.textContent);

describe('StaffView', () => {
  it('puts the small 8 under the treble clef only for a staff written an octave above its sound', async () => {
    // SMuFL's treble clef with the 8 below, one glyph.
    const OCTAVE_BELOW_GLYPH = (await loadVexFlow()).default.Glyphs.gClef8vb;
    expect((await drawn({ notes: notes('C4', 'D4'), octaveBelow: true })).innerHTML).toContain(OCTAVE_BELOW_GLYPH);
    render(null, root);
    root.remove();
    expect((await drawn({ notes: notes('C4', 'D4') })).innerHTML).not.toContain(OCTAVE_BELOW_GLYPH);
  });

  it('engraves one note group per note, with the half-flat sign only on the half-flat E', async () => {
    const el = await drawn({ notes: notes('Ed4', 'E4', 'F4'), showNoteNames: true, showDegrees: true, grades: ['excellent'] });
    const [halfFlat, natural, f] = groups(el);
    expect(groups(el)).toHaveLength(3);
    expect(halfFlat.textContent).toContain(HALF_FLAT_GLYPH);
    expect(natural.textContent).not.toMatch(ANY_ACCIDENTAL);
    expect(f.textContent).not.toMatch(ANY_ACCIDENTAL);
    expect(halfFlat.getAttribute('fill')).toBe('#2f7d52');
    expect(natural.getAttribute('fill')).toBeNull();
    expect(overlayTexts(el, 'name')).toEqual(['مي', 'مي', 'فا']);
    expect(overlayTexts(el, 'degree')).toEqual(['١', '٢', '٣']);
    expect(el.querySelector('figcaption')?.textContent).toBe('مي، مي، فا');
  });

  it('draws a triplet bracket over three notes marked as a triplet', async () => {
    const el = await drawn({ notes: notes('C4', 'D4', 'E4', 'F4'), tuplets: [[1, 2, 3]], durations: ['q', '8', '8', '8'] });
    expect(el.querySelectorAll('g.vf-tuplet')).toHaveLength(1);
  });

  it('shows eastern names relative to the first note, brackets and arcs', async () => {
    const el = await drawn({
      notes: notes('C4', 'D4', 'Ed4', 'F4', 'G4', 'A4', 'Bd4', 'C5'),
      showEasternNames: true,
      showIntervalArcs: true,
      brackets: [{ from: 0, to: 3, labelAr: 'راست' }],
    });
    expect(overlayTexts(el, 'name').at(-1)).toBe('كردان');
    expect(overlayTexts(el, 'arc')).toHaveLength(7);
    expect(overlayTexts(el, 'bracket')).toEqual(['راست']);
  });

  it('scales the drawing to a narrower container', async () => {
    class HalfWidth {
      constructor(private readonly callback: (entries: { contentRect: { width: number } }[]) => void) {}
      observe() {
        this.callback([{ contentRect: { width: 440 } }]);
      }
      disconnect() {}
    }
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = HalfWidth;
    const el = await drawn({ notes: notes('C4', 'D4', 'E4', 'F4', 'G4', 'A4', 'B4', 'C5', 'D5', 'E5', 'F5', 'G5') });
    const paper = await until(() => el.querySelector<HTMLElement>('.staff-view__paper[style*="440px"]'));
    expect(paper.style.width).toBe('440px');
    expect(paper.style.height).toBe('160px');
  });

  it.each([
    // Short names grow, and the staff stops shrinking where they would read too small.
    ['solfège and degrees', { showNoteNames: true, showDegrees: true }, 562],
    // Long eastern names cannot grow much without meeting their neighbours: the staff stays larger and scrolls.
    ['eastern names', { showEasternNames: true }, null],
    // Without labels it simply fits.
    ['no labels', {}, 342],
  ])('with %s, a phone-wide container keeps the labels readable', async (_, options, paperWidth) => {
    class PhoneWidth {
      constructor(private readonly callback: (entries: { contentRect: { width: number } }[]) => void) {}
      observe() {
        this.callback([{ contentRect: { width: 342 } }]);
      }
      disconnect() {}
    }
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = PhoneWidth;
    const twelve = notes('C4', 'D4', 'E4', 'F4', 'G4', 'A4', 'B4', 'C5', 'D5', 'E5', 'F5', 'G5');
    const el = await drawn({ notes: twelve, ...options });
    const paper = await until(() => el.querySelector<HTMLElement>('.staff-view__paper:not([style*="880px"])'));
    const width = Number.parseFloat(paper.style.width);
    if (paperWidth) expect(width).toBeCloseTo(paperWidth, 0);
    if (Object.keys(options).length === 0) return;
    // On screen: the label's size in drawing points times the drawing's scale (880 points wide).
    const label = Number.parseFloat(paper.style.getPropertyValue('--staff-label-size'));
    expect(label * (width / 880)).toBeGreaterThanOrEqual(11.5 - 0.01);
    expect(width).toBeGreaterThan(342);
    expect(el.querySelector('.staff-view__box')?.getAttribute('dir')).toBe('ltr');
  });

  it('shows the error text in place of the staff when engraving fails, and keeps the caption', async () => {
    const el = await drawn({ notes: notes('C4', 'D4'), durations: ['q', 'not-a-duration'], captionAr: 'نغمتان' });
    const error = el.querySelector('.staff-view__error');
    expect(error?.textContent).toMatch(/^تعذّر رسم المدرج: \S/u);
    expect(el.querySelector('svg')).toBeNull();
    expect(el.querySelector('figcaption')?.textContent).toBe('نغمتان');
  });

  it('clears the drawing when the list empties', async () => {
    const el = await drawn({ notes: notes('C4', 'D4') });
    render(<StaffView notes={[]} />, root);
    await until(() => (el.querySelector('svg') ? null : el));
    expect(el.querySelector('.staff-view__paper')?.hasAttribute('hidden')).toBe(true);
    expect(el.querySelector('.staff-view__error')).toBeNull();
  });
});

describe('the staff height known before VexFlow draws', () => {
  // Every written range the curriculum uses and beyond, each kind of stem and flag, rests and signs.
  const keys = ['c/3', 'f/3', 'a/3', 'c/4', 'e/4', 'g/4', 'a/4', 'b/4', 'c/5', 'e/5', 'g/5', 'a/5', 'c/6', 'e/6', 'a/6'];
  const durations = ['q', 'h', 'w', '8', '16', 'qd', '8d', 'qr', '8r'];
  it.each(durations)('predicts where every note drawn as %s ends below', async (duration) => {
    const vf = await loadVexFlow();
    for (const key of keys) {
      for (const accidental of [null, 'b', '#', 'bs']) {
        const host = document.createElement('div');
        const renderer = new vf.Renderer(host, vf.Renderer.Backends.SVG);
        renderer.resize(300, 300);
        const ctx = renderer.getContext();
        const stave = new vf.Stave(STAFF.staveX, STAFF.staveY, 250);
        stave.addClef('treble').setContext(ctx).draw();
        const rest = duration.endsWith('r');
        // Rests are drawn on the middle line, whatever the key.
        const note = new vf.StaveNote({ keys: [rest ? 'b/4' : key], duration, autoStem: !rest });
        if (accidental && !rest) note.addModifier(new vf.Accidental(accidental), 0);
        if (duration.includes('d')) vf.Dot.buildAndAttach([note], { all: true });
        const voice = new vf.Voice({ numBeats: 1, beatValue: 4 }).setMode(vf.Voice.Mode.SOFT);
        voice.addTickables([note]);
        new vf.Formatter().joinVoices([voice]).format([voice], 200);
        voice.draw(ctx, stave);
        const box = note.getBoundingBox();
        expect([key, accidental, predictedNoteBottom({ key: rest ? 'b/4' : key, duration, rest })]).toEqual([
          key,
          accidental,
          box.getY() + box.getH(),
        ]);
      }
    }
  });

  it('takes its height at its first render and keeps it once the notes are drawn', async () => {
    const heights: string[] = [];
    root = document.createElement('div');
    document.body.appendChild(root);
    const watcher = new MutationObserver(() => {
      const paper = root.querySelector<HTMLElement>('.staff-view__paper');
      if (paper?.style.height && heights.at(-1) !== paper.style.height) heights.push(paper.style.height);
    });
    watcher.observe(root, { subtree: true, childList: true, attributes: true });
    // A low A3 below the lines and a high C6 with its stem down, names and degrees under them.
    render(<StaffView notes={notes('A3', 'E4', 'B4', 'C6')} height="auto" showNoteNames showDegrees />, root);
    await until(() => root.querySelector('svg'));
    await new Promise((resolve) => setTimeout(resolve, 20));
    watcher.disconnect();
    expect(heights).toHaveLength(1);
    expect(root.querySelectorAll('.staff-view__label--degree')).toHaveLength(4);
  });
});
