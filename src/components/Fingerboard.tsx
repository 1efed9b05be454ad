// Where notes lie on the instrument: the oud fingerboard by course and
// dastan, the violin's position board, and the qanun's list of courses.
// Screens pass marks; quizzes also pass a handler and every cell becomes a
// button that answers to a click, Enter or Space alike.
import type { JSX } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { OUD_COURSES, toArabicIndicDigits, type Course, type Instrument } from '../music/index.ts';
import {
  BOARD_GRID,
  COURSE_LIST,
  OUD_GRID,
  OUD_TONE_COLOURS,
  THEME_TONE_COLOURS,
  arrowShape,
  cellLabelLines,
  cellPitch,
  columnX,
  courseListHeight,
  courseRowY,
  firstPositionBand,
  fretHeading,
  gridSize,
  placeMarks,
  qanunBand,
  rowY,
  scrollToShow,
  shiftText,
  stringWidth,
  violinHeading,
  visibleCourseIndexes,
  type ColumnHeading,
  type DiagramArrow,
  type DiagramCell,
  type DiagramMark,
  type GridGeometry,
  type MarkTone,
} from './fingerboardLayout.ts';
import { viewText } from './texts.ts';
import './Fingerboard.css';

export type { DiagramArrow, DiagramCell, DiagramMark, MarkTone } from './fingerboardLayout.ts';

export type CellHandler = (cell: DiagramCell, qIndex: number) => void;

/** Click, Enter and Space all answer, so a quiz can be played from the keyboard. */
function pressable(label: string, handler: () => void) {
  return {
    role: 'button' as const,
    tabindex: 0,
    'aria-label': label,
    onClick: handler,
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key === 'Enter' || event.key === ' ' || event.key === 'Spacebar') {
        event.preventDefault();
        handler();
      }
    },
  };
}

interface GridBoardProps {
  grid: GridGeometry;
  courses: readonly Course[];
  lastStep: number;
  height?: number;
  labelAr: string;
  headings: readonly ColumnHeading[];
  palette: Readonly<Record<MarkTone, string>>;
  marks?: readonly DiagramMark[];
  /** From a place played to the place meant, each drawn as an arrow. */
  arrows?: readonly DiagramArrow[];
  showLabels?: boolean;
  /** Steps whose cells carry a note label. */
  labelFrom: number;
  band?: { from: number; to: number; captionAr: string };
  dottedFrets?: boolean;
  cellName: (course: Course, step: number) => string;
  onCell?: CellHandler;
  modifier: string;
}

/** The smallest share of its drawn size a board is shown at: its 9-pixel cell names stay above 7 pixels. */
const MIN_BOARD_SCALE = 0.8;

/** Tones a board scrolls to when it is wider than its container: where the learner is, or was. */
const FOLLOWED_TONES: ReadonlySet<MarkTone> = new Set(['active', 'played', 'wrong']);

/**
 * A board too wide for its container scrolls sideways; it then says so under
 * itself, and brings the place being shown into view.
 */
function useBoardScroll(width: number, followX: number | null) {
  const ref = useRef<HTMLDivElement>(null);
  const [overflowing, setOverflowing] = useState(false);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    const measure = () => setOverflowing(box.scrollWidth > box.clientWidth + 1);
    // The observer's first report comes once layout has run anyway; measuring
    // here would lay the whole page out an extra time before its first paint.
    if (typeof ResizeObserver === 'undefined') {
      measure();
      return;
    }
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [width]);
  useLayoutEffect(() => {
    const box = ref.current;
    const svg = box?.querySelector('svg');
    if (!box || !svg || followX === null || !overflowing) return;
    const scale = svg.clientWidth > 0 ? svg.clientWidth / width : 1;
    box.scrollLeft = scrollToShow(followX, scale, box.clientWidth, box.scrollWidth);
  }, [followX, overflowing, width]);
  return { ref, overflowing };
}

function GridBoard(props: GridBoardProps) {
  const { grid, courses } = props;
  const steps = Array.from({ length: props.lastStep + 1 }, (_, i) => i);
  const rows = courses.length;
  const size = gridSize(grid, rows, steps.length, props.height);
  const top = grid.top;
  const bottom = grid.top + rows * grid.rowGap;
  const placed = placeMarks(grid, courses, props.marks, props.palette);
  const arrows = (props.arrows ?? []).map((a) => arrowShape(grid, courses, a)).filter((a) => a !== null);
  const followed = placed.filter((m) => FOLLOWED_TONES.has(m.tone));
  const followX = followed.length ? Math.max(...followed.map((m) => m.cx)) : null;
  const scroll = useBoardScroll(size.width, followX);
  const onCell = props.onCell;

  return (
    // On a narrow screen the board scrolls sideways rather than shrinking its labels past reading.
    <>
    <div ref={scroll.ref} class={`fingerboard-scroll${scroll.overflowing ? ' fingerboard-scroll--overflowing' : ''}`}>
    <svg
      class={`fingerboard fingerboard--${props.modifier}`}
      width={size.width}
      height={size.height}
      viewBox={`0 0 ${size.width} ${size.height}`}
      style={{ minInlineSize: `${Math.round(size.width * MIN_BOARD_SCALE)}px` }}
      role={onCell ? 'group' : 'img'}
      aria-label={props.labelAr}
    >
      {props.band && (
        <g class="fingerboard__band">
          <rect
            x={columnX(grid, props.band.from) - grid.colGap / 2}
            y={top}
            width={(props.band.to - props.band.from + 1) * grid.colGap}
            height={bottom - top}
            rx={8}
          />
          <text
            class="fingerboard__band-caption"
            x={(columnX(grid, props.band.from) + columnX(grid, props.band.to)) / 2}
            y={bottom + 18}
            text-anchor="middle"
          >
            {props.band.captionAr}
          </text>
        </g>
      )}
      {props.headings.map((heading, step) => (
        <text
          key={`h${step}`}
          class={`fingerboard__heading${heading.dim ? ' fingerboard__heading--dim' : ''}`}
          x={columnX(grid, step)}
          y={top - 12}
          text-anchor="middle"
        >
          {heading.text}
        </text>
      ))}
      {courses.map((course, row) => (
        <g key={`c${course.index}`}>
          <text class="fingerboard__course" x={grid.left - 10} y={rowY(grid, row) + 5} text-anchor="end">
            {course.nameAr}
          </text>
          <line
            class="fingerboard__string"
            x1={grid.left}
            x2={size.width - grid.right}
            y1={rowY(grid, row)}
            y2={rowY(grid, row)}
            stroke-width={stringWidth(rows, row)}
          />
        </g>
      ))}
      {steps.map((step) => (
        <line
          key={`f${step}`}
          class={step === 0 ? 'fingerboard__nut' : 'fingerboard__fret'}
          x1={columnX(grid, step)}
          x2={columnX(grid, step)}
          y1={top}
          y2={bottom}
          stroke-width={step === 0 ? 3 : 1}
          stroke-dasharray={step > 0 && props.dottedFrets ? '2 4' : undefined}
        />
      ))}
      {props.showLabels &&
        courses.map((course, row) =>
          steps
            .filter((step) => step >= props.labelFrom)
            .map((step) => (
              <CellLabel key={`l${course.index}-${step}`} x={columnX(grid, step)} y={rowY(grid, row) - 9} lines={cellLabelLines(course, step)} />
            )),
        )}
      {arrows.map((arrow, i) => (
        <g key={`a${i}`} class="fingerboard__arrow">
          <line x1={arrow.x1} y1={arrow.y1} x2={arrow.x2} y2={arrow.y2} />
          <polygon points={arrow.head} />
        </g>
      ))}
      {placed.map((mark, i) => (
        <g key={`m${i}`} class={`fingerboard__mark fingerboard__mark--${mark.tone}`}>
          <circle
            cx={mark.cx}
            cy={mark.cy}
            r={mark.r}
            style={mark.ring ? { stroke: mark.fill } : { fill: mark.fill }}
            class={mark.ring ? 'fingerboard__mark-ring' : mark.dashed ? 'fingerboard__mark-between' : undefined}
            stroke-dasharray={mark.dashed ? '3 3' : undefined}
          />
          {mark.label && (
            <text class="fingerboard__mark-label" x={mark.cx} y={mark.cy + 5} text-anchor="middle">
              {mark.label}
            </text>
          )}
        </g>
      ))}
      {onCell &&
        courses.map((course, row) =>
          steps.map((step) => (
            <rect
              key={`k${course.index}-${step}`}
              class="fingerboard__cell"
              x={columnX(grid, step) - grid.colGap / 2}
              y={rowY(grid, row) - grid.rowGap / 2}
              width={grid.colGap}
              height={grid.rowGap}
              {...pressable(props.cellName(course, step), () =>
                onCell({ course: course.index, dastan: step }, cellPitch(course, step)),
              )}
            />
          )),
        )}
    </svg>
    </div>
    {scroll.overflowing && <p class="fingerboard__scroll-hint">{viewText('fingerboard.scrollHint')}</p>}
    </>
  );
}

/**
 * A cell's note name; a sharp-and-flat pair stands on two lines, its last
 * line just above the string. Each line is a text of its own: WebKit's web
 * view runs the right-to-left lines of one text together across its spans.
 */
function CellLabel({ x, y, lines }: { x: number; y: number; lines: readonly string[] }) {
  const lineGap = 10;
  const top = y - (lines.length - 1) * lineGap;
  return (
    <g class="fingerboard__cell-label">
      {lines.map((line, i) => (
        <text key={i} x={x} y={top + i * lineGap} text-anchor="middle">
          {line}
        </text>
      ))}
    </g>
  );
}

export interface OudFingerboardProps {
  /** The five-course oud unless given. */
  courses?: readonly Course[];
  /** Highest dastan shown. */
  maxDastan?: number;
  marks?: readonly DiagramMark[];
  arrows?: readonly DiagramArrow[];
  showLabels?: boolean;
  onCell?: CellHandler;
  height?: number;
}

export function OudFingerboard({ courses = OUD_COURSES, maxDastan = 9, marks, arrows, showLabels, onCell, height }: OudFingerboardProps) {
  const lastStep = Math.max(0, Math.floor(maxDastan));
  return (
    <GridBoard
      modifier="oud"
      grid={OUD_GRID}
      courses={courses}
      lastStep={lastStep}
      height={height}
      labelAr={viewText('fingerboard.oudLabel')}
      headings={Array.from({ length: lastStep + 1 }, (_, d) => ({ text: fretHeading(d), dim: false }))}
      palette={OUD_TONE_COLOURS}
      marks={marks}
      arrows={arrows}
      showLabels={showLabels}
      labelFrom={0}
      cellName={(course, d) =>
        viewText('fingerboard.oudCell', { course: course.nameAr, number: toArabicIndicDigits(d) })
      }
      onCell={onCell}
    />
  );
}

export interface PositionBoardProps {
  instrument: Instrument;
  marks?: readonly DiagramMark[];
  arrows?: readonly DiagramArrow[];
  showLabels?: boolean;
  onCell?: CellHandler;
}

/** The violin's board (also a fretted instrument's); nothing for other layouts. */
export function PositionBoard({ instrument, marks, arrows, showLabels, onCell }: PositionBoardProps) {
  const violin = instrument.layout === 'position';
  if (!violin && instrument.layout !== 'dastan') return null;
  const lastStep = Math.max(0, Math.floor(instrument.maxStep));
  const steps = Array.from({ length: lastStep + 1 }, (_, s) => s);
  return (
    <GridBoard
      modifier="board"
      grid={BOARD_GRID}
      courses={instrument.courses}
      lastStep={lastStep}
      labelAr={viewText('fingerboard.boardLabel', { instrument: instrument.theNameAr })}
      headings={steps.map((s) => (violin ? violinHeading(s) : { text: fretHeading(s), dim: false }))}
      palette={THEME_TONE_COLOURS}
      marks={marks}
      arrows={arrows}
      showLabels={showLabels}
      labelFrom={1}
      band={violin ? { ...firstPositionBand(instrument), captionAr: viewText('fingerboard.firstPosition') } : undefined}
      dottedFrets={violin}
      cellName={(course, s) =>
        viewText('fingerboard.boardCell', {
          course: course.nameAr,
          step: instrument.stepNameAr,
          number: toArabicIndicDigits(s),
        })
      }
      onCell={onCell}
    />
  );
}

export interface CourseListProps {
  instrument: Instrument;
  marks?: readonly DiagramMark[];
  /** Lever shift in quarter tones by course index. */
  shifts?: { readonly [course: number]: number | null | undefined };
  showAll?: boolean;
  onCourse?: (course: number) => void;
}

/** The qanun's courses, highest first; nothing for other layouts. */
export function CourseList({ instrument, marks, shifts, showAll = false, onCourse }: CourseListProps) {
  if (instrument.layout !== 'course') return null;
  const courses = instrument.courses;
  const shown = visibleCourseIndexes(courses.length, marks, showAll).reverse();
  const height = courseListHeight(shown.length);
  const L = COURSE_LIST;
  const label = viewText('fingerboard.coursesLabel', { instrument: instrument.theNameAr });

  return (
    <svg
      class="fingerboard fingerboard--courses"
      width={L.width}
      height={height}
      viewBox={`0 0 ${L.width} ${height}`}
      role={onCourse ? 'group' : 'img'}
      aria-label={label}
    >
      <text class="fingerboard__heading fingerboard__heading--courses" x={L.nameX} y={L.top - 10} text-anchor="end">
        {viewText('fingerboard.coursesHeading')}
      </text>
      {shown.map((index, row) => {
        const course = courses[index];
        const mark = marks?.find((m) => m.course === index);
        const tone = mark ? (mark.tone ?? 'target') : null;
        const y = courseRowY(row);
        const band = qanunBand(course.nameAr);
        const shift = shiftText(shifts?.[index]);
        const rowClass = `course-list__row course-list__row--band${band % 2}${tone ? ` course-list__row--${tone}` : ''}`;
        const press = onCourse ? pressable(course.nameAr, () => onCourse(index)) : {};
        return (
          <g key={index} class={rowClass} data-course={index}>
            <rect class="course-list__shade" x={0} y={y - L.rowGap / 2} width={L.width} height={L.rowGap} {...press} />
            <text class="course-list__name" x={L.nameX} y={y + 5} text-anchor="end">
              {course.nameAr}
            </text>
            {[-1, 0, 1].map((k) => (
              <line
                key={k}
                class="course-list__string"
                x1={L.stringsFrom}
                x2={L.stringsTo}
                y1={y + k * L.stringGap}
                y2={y + k * L.stringGap}
              />
            ))}
            {tone && <circle class="course-list__dot" cx={L.dotX} cy={y} r={L.dotRadius} style={{ fill: THEME_TONE_COLOURS[tone] }} />}
            {shift && (
              <g class="course-list__shift">
                <circle cx={L.ringX} cy={y} r={L.ringRadius} />
                <text x={L.ringX} y={y + 4} text-anchor="middle">
                  {shift}
                </text>
              </g>
            )}
          </g>
        );
      })}
    </svg>
  );
}

export interface InstrumentDiagramProps {
  instrument: Instrument;
  marks?: readonly DiagramMark[];
  /** Oud and violin boards only. */
  arrows?: readonly DiagramArrow[];
  showLabels?: boolean;
  onCell?: CellHandler;
  /** Oud only: highest dastan shown. */
  maxDastan?: number;
  shifts?: CourseListProps['shifts'];
  showAll?: boolean;
  onCourse?: (course: number) => void;
}

/** The diagram that suits the instrument's layout; nothing for the voice. */
export function InstrumentDiagram(props: InstrumentDiagramProps): JSX.Element | null {
  const { instrument } = props;
  switch (instrument.layout) {
    case 'dastan':
      return (
        <OudFingerboard
          courses={instrument.courses}
          maxDastan={props.maxDastan ?? instrument.maxStep}
          marks={props.marks}
          arrows={props.arrows}
          showLabels={props.showLabels}
          onCell={props.onCell}
        />
      );
    case 'position':
      return <PositionBoard instrument={instrument} marks={props.marks} arrows={props.arrows} showLabels={props.showLabels} onCell={props.onCell} />;
    case 'course':
      return (
        <CourseList
          instrument={instrument}
          marks={props.marks}
          shifts={props.shifts}
          showAll={props.showAll}
          onCourse={props.onCourse}
        />
      );
    default:
      return null;
  }
}
