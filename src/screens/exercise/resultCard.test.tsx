// @vitest-environment happy-dom
// The result card after a wrong note: what to change in its row, and the
// note to practise named with a passed headline.
import { afterEach, describe, expect, it } from 'vitest';
import { bestOfAttempts, DEFAULT_GRADING_CONFIG, expectedNotesFor, type PlayedNote } from '../../assessment/index.ts';
import { instrumentById, parseNoteSpec } from '../../music/index.ts';
import { ResultCard } from '../Exercise.tsx';
import { cleanUp, mountNow as mount } from '../../app/testDom.ts';

afterEach(cleanUp);

const note = (spec: string, tStart: number): PlayedNote => ({
  qIndex: parseNoteSpec(spec).qIndex,
  centsOffset: 0,
  tStart,
  tEnd: tStart + 0.5,
  conf: 0.95,
});

// The ladder of the first oud exercise, as it sounds, with its fingering.
const LADDER = ['E3', 'F3', 'G3', 'A3'];
const FINGERING = [
  { course: 'ري', dastan: 2 },
  { course: 'ري', dastan: 3 },
  { course: 'صول', dastan: 0 },
  { course: 'صول', dastan: 2 },
];
const oud = instrumentById('oud');

function choiceOf(played: string[]) {
  const expected = expectedNotesFor(LADDER.map(parseNoteSpec), { writtenOctaves: 1 });
  return bestOfAttempts(played.map((s, i) => note(s, i * 0.7)), expected, {
    config: { ...DEFAULT_GRADING_CONFIG, passScore: 75 },
    titleAr: 'سلّم',
    timingEnabled: false,
    t0: 0,
    family: 'plucked',
  });
}

const byTestId = (el: HTMLElement, id: string) => [...el.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];

describe('the result card after a wrong note', () => {
  it('passes F♯ for F with the same score, names F to practise, and says which dastan to use', () => {
    const choice = choiceOf(['E3', 'F#3', 'G3', 'A3']);
    expect(choice.result.score).toBe(81);
    const el = mount(<ResultCard choice={choice} instrument={oud} fingering={FINGERING} />);
    const headline = byTestId(el, 'result-headline')[0].textContent;
    expect(headline).toBe(`${choice.result.headlineAr} — بقي أن تُتقن فا (جهاركاه)`);
    const rows = byTestId(el, 'verdict-row');
    // The row keeps its line and adds what to change; the other rows say nothing more.
    expect(rows[1].textContent).toContain(choice.result.verdicts[1].messageAr);
    expect(byTestId(el, 'verdict-change').map((c) => c.textContent)).toEqual([
      'على وتر ري: أرجِع إصبعك نحو البنجق بمقدار دستان واحد — الدستان ٣ لا الدستان ٤',
    ]);
    expect(rows[1].querySelector('[data-testid="verdict-change"]')).not.toBeNull();
  });

  it('leaves a failed headline as it is, and says nothing more without the instrument', () => {
    const failed = choiceOf(['E3', 'F#3', 'G#3', 'A3']);
    expect(failed.result.passed).toBe(false);
    const el = mount(<ResultCard choice={failed} />);
    expect(byTestId(el, 'result-headline')[0].textContent).toBe(failed.result.headlineAr);
    expect(byTestId(el, 'verdict-change')).toEqual([]);
  });

  it('names no note to practise after a take without a fault', () => {
    const clean = choiceOf(LADDER);
    const el = mount(<ResultCard choice={clean} instrument={oud} fingering={FINGERING} />);
    expect(byTestId(el, 'result-headline')[0].textContent).toBe(clean.result.headlineAr);
  });
});
