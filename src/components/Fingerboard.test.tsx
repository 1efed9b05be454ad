// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { instrumentById } from '../music/index.ts';
import { CourseList, InstrumentDiagram, OudFingerboard, PositionBoard } from './Fingerboard.tsx';
import { cleanUp, mountNow as mount } from '../app/testDom.ts';

afterEach(cleanUp);

const texts = (el: Element, selector: string) => [...el.querySelectorAll(selector)].map((t) => t.textContent);

describe('OudFingerboard', () => {
  it('is labelled as the oud board and heads the columns in Arabic-Indic digits, like its marks', () => {
    const el = mount(<OudFingerboard maxDastan={5} />);
    const svg = el.querySelector('svg')!;
    expect(svg.getAttribute('aria-label')).toBe('لوحة أوتار العود وأماكن النغمات');
    expect(svg.getAttribute('role')).toBe('img');
    expect(svg.getAttribute('width')).toBe(String(74 + 6 * 62 + 20));
    expect(texts(el, '.fingerboard__heading')).toEqual(['٠', '١', '٢', '٣', '٤', '٥']);
    expect(texts(el, '.fingerboard__course')).toEqual(['فا', 'لا', 'ري', 'صول', 'دو']);
  });

  it('draws dastan 2.5 on the D course between columns 2 and 3 with a dashed outline', () => {
    const el = mount(<OudFingerboard marks={[{ course: 2, dastan: 2.5, label: '٣', tone: 'active' }, { course: 4, dastan: 1 }]} />);
    const [between, whole] = [...el.querySelectorAll('.fingerboard__mark circle')];
    // Columns 2 and 3 sit at 74 + 2×62 + 31 = 229 and 291.
    expect(between.getAttribute('cx')).toBe('260');
    expect(between.getAttribute('cy')).toBe(String(34 + 2 * 46 + 23));
    expect(between.getAttribute('stroke-dasharray')).toBeTruthy();
    expect(whole.getAttribute('stroke-dasharray')).toBeNull();
    expect(texts(el, '.fingerboard__mark-label')).toEqual(['٣']);
  });

  it('labels the cell at dastan 1 of the C course "دو♯ / ري♭"', () => {
    const el = mount(<OudFingerboard showLabels />);
    const label = [...el.querySelectorAll('.fingerboard__cell-label')].find((g) => {
      const first = g.querySelector('text');
      return first?.getAttribute('x') === String(74 + 62 + 31) && first.getAttribute('y') === String(34 + 4 * 46 + 23 - 9 - 10);
    });
    // The pair stands on two lines, each a text of its own, the flat one just
    // above the string, so it does not reach the next column.
    const lines = [...label!.querySelectorAll('text')];
    expect(lines.map((t) => t.textContent)).toEqual(['دو♯ /', 'ري♭']);
    expect(lines.map((t) => t.getAttribute('y'))).toEqual([String(34 + 4 * 46 + 23 - 9 - 10), String(34 + 4 * 46 + 23 - 9)]);
    expect(el.querySelectorAll('.fingerboard__cell-label')).toHaveLength(5 * 10);
  });

  it('shows where a wrong note was played as a ring, with an arrow to where it is played', () => {
    const el = mount(
      <OudFingerboard
        maxDastan={5}
        marks={[
          { course: 2, dastan: 3, tone: 'wrong', label: '٢' },
          { course: 2, dastan: 4, tone: 'played', label: '٢' },
        ]}
        arrows={[{ from: { course: 2, dastan: 4 }, to: { course: 2, dastan: 3 } }]}
      />,
    );
    const played = el.querySelector('.fingerboard__mark--played circle')!;
    expect(played.getAttribute('class')).toBe('fingerboard__mark-ring');
    expect(played.getAttribute('cx')).toBe(String(74 + 4 * 62 + 31));
    // The wrong place keeps its fill; the ring only outlines where the learner was.
    expect(el.querySelector('.fingerboard__mark--wrong circle')!.getAttribute('style')).toContain('fill');
    const line = el.querySelector('.fingerboard__arrow line')!;
    // From dastan 4 toward dastan 3 on the D course, stopping short of both marks.
    expect(Number(line.getAttribute('x1'))).toBeLessThan(74 + 4 * 62 + 31);
    expect(Number(line.getAttribute('x2'))).toBeGreaterThan(74 + 3 * 62 + 31);
    expect(line.getAttribute('y1')).toBe(String(34 + 2 * 46 + 23));
    expect(el.querySelectorAll('.fingerboard__arrow polygon')).toHaveLength(1);
  });

  it('answers a click, Enter and Space on a cell alike, with the position and its pitch', () => {
    const onCell = vi.fn();
    const el = mount(<OudFingerboard onCell={onCell} />);
    expect(el.querySelector('svg')!.getAttribute('role')).toBe('group');
    const cell = el.querySelector<SVGRectElement>('[aria-label="دو دستان ١"]')!;
    expect(cell.getAttribute('role')).toBe('button');
    expect(cell.getAttribute('tabindex')).toBe('0');

    cell.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    cell.focus();
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    cell.dispatchEvent(enter);
    cell.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true }));
    cell.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));

    expect(onCell.mock.calls).toEqual([
      [{ course: 4, dastan: 1 }, 122],
      [{ course: 4, dastan: 1 }, 122],
      [{ course: 4, dastan: 1 }, 122],
    ]);
    expect(enter.defaultPrevented).toBe(true);
    expect(el.querySelectorAll('.fingerboard__cell')).toHaveLength(5 * 10);
  });
});

describe('PositionBoard', () => {
  const violin = instrumentById('violin');

  it('heads the violin by first-position fingers and bands the first position', () => {
    const el = mount(<PositionBoard instrument={violin} showLabels />);
    expect(el.querySelector('svg')!.getAttribute('aria-label')).toBe('لوحة أوتار الكمنجة');
    expect(texts(el, '.fingerboard__heading')).toEqual(['٠', '١', '١', '٢', '٢', '٣', '٣', '٤']);
    expect(texts(el, '.fingerboard__heading--dim')).toEqual(['١', '٢', '٣', '٤']);
    expect(texts(el, '.fingerboard__band-caption')).toEqual(['الموضع الأول — الأصابع ١ إلى ٤']);
    // Open strings carry no label: four strings × steps 1 to 7.
    expect(el.querySelectorAll('.fingerboard__cell-label')).toHaveLength(4 * 7);
    expect([...el.querySelectorAll('.fingerboard__fret')].every((f) => f.getAttribute('stroke-dasharray'))).toBe(true);
  });

  it('names its cells by string, step word and step, and marks with radius 15', () => {
    const onCell = vi.fn();
    const el = mount(<PositionBoard instrument={violin} marks={[{ course: 2, dastan: 2 }]} onCell={onCell} />);
    el.querySelector('[aria-label="لا نصف تون ٢"]')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(onCell).toHaveBeenCalledWith({ course: 2, dastan: 2 }, 142);
    expect(el.querySelector('.fingerboard__mark circle')!.getAttribute('r')).toBe('15');
  });

  it('draws a fretted instrument with plain headings and nothing for other layouts', () => {
    const el = mount(<PositionBoard instrument={instrumentById('oud')} />);
    expect(texts(el, '.fingerboard__heading').slice(0, 3)).toEqual(['٠', '١', '٢']);
    expect(el.querySelector('.fingerboard__band')).toBeNull();
    render(<PositionBoard instrument={instrumentById('qanun')} />, el);
    expect(el.querySelector('svg')).toBeNull();
  });
});

describe('CourseList', () => {
  const qanun = instrumentById('qanun');
  const rows = (el: Element) => [...el.querySelectorAll('.course-list__row')].map((r) => Number(r.getAttribute('data-course')));

  it('draws the seven courses around one mark on the fifth course, highest first', () => {
    const el = mount(<CourseList instrument={qanun} marks={[{ course: 4, dastan: 0, tone: 'correct' }]} />);
    expect(rows(el)).toEqual([7, 6, 5, 4, 3, 2, 1]);
    expect(el.querySelectorAll('.course-list__dot')).toHaveLength(1);
    expect(el.querySelector('.course-list__row--correct')?.getAttribute('data-course')).toBe('4');
    expect(el.querySelector('svg')!.getAttribute('aria-label')).toBe('جوقات القانون');
    expect(texts(el, '.fingerboard__heading--courses')).toEqual(['الجوقات']);
  });

  it('shows all 27 when asked, a ring for each lever shift, and answers a row', () => {
    const onCourse = vi.fn();
    const el = mount(
      <CourseList instrument={qanun} marks={[{ course: 4, dastan: 0 }]} shifts={{ 2: -1, 6: 2 }} showAll onCourse={onCourse} />,
    );
    expect(rows(el)).toHaveLength(27);
    expect(rows(el)[0]).toBe(26);
    expect(texts(el, '.course-list__shift text')).toEqual(['+٢', '\u2212١']);
    const row = el.querySelector('[data-course="9"] [role="button"]')!;
    row.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(onCourse).toHaveBeenCalledWith(9);
  });
});

describe('InstrumentDiagram', () => {
  it.each([
    ['oud', 'لوحة أوتار العود وأماكن النغمات'],
    ['oud6', 'لوحة أوتار العود وأماكن النغمات'],
    ['violin', 'لوحة أوتار الكمنجة'],
    ['qanun', 'جوقات القانون'],
  ])('chooses the %s diagram by layout', (id, label) => {
    const el = mount(<InstrumentDiagram instrument={instrumentById(id)} />);
    expect(el.querySelector('svg')!.getAttribute('aria-label')).toBe(label);
  });

  it('draws nothing for the voice', () => {
    const el = mount(<InstrumentDiagram instrument={instrumentById('voice')} />);
    expect(el.innerHTML).toBe('');
  });
});
