// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import type { LiveState } from '../assessment/index.ts';
import { frequencyOfQ, parseNoteSpec } from '../music/index.ts';
import { BeatDots, LivePanel, Needle, centsText, needleGeometry, readingOfFrame } from './Hud.tsx';
import { cleanUp, mountNow as mount } from '../app/testDom.ts';

afterEach(cleanUp);

const state = (over: Partial<LiveState>): LiveState => ({
  status: 'waiting',
  cursor: 0,
  target: null,
  heardQIndex: null,
  centsFromTarget: null,
  liveGrade: null,
  correctionAr: null,
  degrees: ['current'],
  waitingSeconds: 0,
  help: 0,
  ...over,
});

describe('centsText', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [0, '٠ سنت'],
    [-0.4, '٠ سنت'],
    [12.5, '+١٣ سنت'],
    [-12.4, '\u2212١٢ سنت'],
    [-60, '\u2212٦٠ سنت'],
  ])('%s reads "%s"', (cents, expected) => {
    expect(centsText(cents)).toBe(expected);
  });
});

describe('needle', () => {
  it.each([
    [0, 50, 'excellent'],
    [15, 35, 'excellent'],
    [-20, 70, 'good'],
    [25, 25, 'good'],
    [30, 20, 'review'],
    // Beyond the range the dot stops at the end.
    [-60, 100, 'review'],
    [80, 0, 'review'],
    [null, 50, 'none'],
  ])('%s cents puts the dot %s%% from the inline start, coloured %s', (cents, offset, tone) => {
    expect(needleGeometry(cents)).toEqual({ offsetPercent: offset, tone });
  });

  it('measures against a given range', () => {
    expect(needleGeometry(-25, 25).offsetPercent).toBe(100);
  });

  it('is a labelled meter reporting the rounded deviation and the range', () => {
    const el = mount(<Needle cents={-60} />);
    const meter = el.querySelector('[role="meter"]')!;
    expect(meter.getAttribute('aria-label')).toBe('انحراف النغمة بالسنت');
    expect([meter.getAttribute('aria-valuenow'), meter.getAttribute('aria-valuemin'), meter.getAttribute('aria-valuemax')]).toEqual([
      '-60',
      '-50',
      '50',
    ]);
    const dot = el.querySelector<HTMLElement>('.needle__dot')!;
    expect(dot.classList.contains('needle__dot--review')).toBe(true);
    expect(dot.style.getPropertyValue('--needle-offset')).toBe('100%');
  });
});

describe('BeatDots', () => {
  it('accents the first beat and lights the current one, counting from 1', () => {
    const el = mount(<BeatDots beats={4} current={3} />);
    const dots = [...el.querySelectorAll('.beat-dots__dot')];
    expect(dots).toHaveLength(4);
    expect(dots.map((d) => d.classList.contains('beat-dots__dot--lit'))).toEqual([false, false, true, false]);
    expect(dots.map((d) => d.classList.contains('beat-dots__dot--accent'))).toEqual([true, false, false, false]);
  });
});

describe('LivePanel', () => {
  const e4 = { note: parseNoteSpec('Ed4'), cents: 0 };

  it('shows the count-in and four dots with the current beat lit, nothing else', () => {
    const el = mount(<LivePanel countingIn beat={2} reading={e4} live={state({ correctionAr: 'مضبوطة' })} />);
    expect(el.textContent).toBe('عدّة الدخول');
    const lit = [...el.querySelectorAll('.beat-dots__dot')].map((d) => d.classList.contains('beat-dots__dot--lit'));
    expect(lit).toEqual([false, true, false, false]);
  });

  it('shows the heard note, its needle, cents and register, and the correction styled by status', () => {
    const el = mount(
      <LivePanel reading={{ note: parseNoteSpec('Ed4'), cents: -20 }} live={state({ status: 'onTarget', correctionAr: 'ارفع قليلاً — ٢٠ سنت' })} />,
    );
    expect(el.querySelector('.live-panel__note')!.textContent).toBe('مي نصف بيمول (سيكاه) — E𝄳4');
    expect(el.querySelector('.live-panel__cents')!.textContent).toBe('\u2212٢٠ سنت · وسطى');
    expect(el.querySelector('[role="meter"]')).not.toBeNull();
    const line = el.querySelector('.live-panel__correction')!;
    expect(line.textContent).toBe('ارفع قليلاً — ٢٠ سنت');
    expect(line.classList.contains('live-panel__correction--onTarget')).toBe(true);
  });

  it('says it is listening when there is no reading', () => {
    const el = mount(<LivePanel live={state({})} />);
    expect(el.querySelector('.live-panel__listening')!.textContent).toBe('أستمع إليك…');
    expect(el.querySelector('[role="meter"]')).toBeNull();
  });

  it('replaces the correction with the sung line for singing', () => {
    const el = mount(<LivePanel sung reading={e4} live={state({ status: 'wrongNote', correctionAr: 'أنت على ري — المطلوب مي' })} />);
    const line = el.querySelector('.live-panel__correction')!;
    expect(line.textContent).toBe('يُقيَّم الغناء بعد انتهاء المحاولة.');
    expect(el.textContent).not.toContain('المطلوب');
  });

  it('offers to play the target at help level 2 only', () => {
    const onHear = vi.fn();
    const el = mount(<LivePanel live={state({ help: 1, correctionAr: 'التالية: مي' })} onHear={onHear} />);
    expect(el.querySelector('.live-panel__hear')).toBeNull();
    render(<LivePanel live={state({ help: 2, correctionAr: 'التالية: مي' })} onHear={onHear} />, el);
    const button = el.querySelector<HTMLButtonElement>('.live-panel__hear')!;
    expect(button.textContent).toBe('▶ أسمعني إياها');
    button.click();
    expect(onHear).toHaveBeenCalledTimes(1);
  });

  it('keeps the beat dots under the panel in timed exercises', () => {
    const el = mount(<LivePanel live={state({})} showBeats beat={1} />);
    expect(el.querySelectorAll('.beat-dots__dot--lit')).toHaveLength(1);
  });
});

describe('readingOfFrame', () => {
  it('names the nearest grid point of the frame and its offset', () => {
    const reading = readingOfFrame({ t: 0, f0: frequencyOfQ(103.2), conf: 0.9, rms: 0.1 });
    expect(reading?.note.latin).toBe('E𝄳3');
    expect(reading?.cents).toBeCloseTo(10, 6);
    expect(readingOfFrame({ t: 0, f0: null, conf: 0, rms: 0 })).toBeNull();
  });
});
