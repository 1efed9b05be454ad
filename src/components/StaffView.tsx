// The one staff of the program: engraves a treble staff with VexFlow, then
// lays its own overlays on the drawing (names, degrees, interval arcs, jins
// brackets), colours notes by grade and scales down to its container.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Grade } from '../assessment/index.ts';
import type { SpelledNote } from '../music/index.ts';
import {
  ARC_COLOUR,
  STAFF,
  autoHeight,
  bracketShapes,
  degreeLabel,
  engravedNoteSpecs,
  intervalArcs,
  nameLabels,
  nextHeight,
  overlayBottom,
  overlayRows,
  predictedBottom,
  staffCaption,
  staffScale,
  labelSize,
  labelSizeCap,
  minLabelScale,
  staffWidth,
  staveWidth,
  tupletGroups,
  columnCentre,
  GRADE_COLOURS,
  PLAYED_MARK,
  staffLineOf,
  type NoteColumn,
  type StaffBracket,
} from './staffLayout.ts';
import { scrollToShow } from './fingerboardLayout.ts';
import { viewText } from './texts.ts';
import './StaffView.css';

type VexFlowModule = typeof import('vexflow');

let vexflowLoad: Promise<VexFlowModule> | null = null;

/**
 * VexFlow is large, so it arrives only when a staff is first drawn. Its music
 * fonts are bundled inside it; the glyphs are measured as text, so drawing
 * waits until the fonts are ready or the first measures would be wrong.
 */
export function loadVexFlow(): Promise<VexFlowModule> {
  vexflowLoad ??= import('vexflow').then(async (vf) => {
    vf.default.setFonts('Bravura', 'Gonville');
    const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
    if (fonts?.load) {
      await Promise.allSettled([fonts.load('30pt Bravura'), fonts.load('30pt Gonville')]);
    }
    return vf;
  });
  vexflowLoad.catch(() => {
    // A failed chunk load may succeed on the next staff.
    vexflowLoad = null;
  });
  return vexflowLoad;
}

export interface StaffViewProps {
  notes: readonly SpelledNote[];
  showIntervalArcs?: boolean;
  showNoteNames?: boolean;
  showEasternNames?: boolean;
  showDegrees?: boolean;
  doubleBar?: boolean;
  /** The treble clef with a small 8 below: the notes sound an octave lower than written (the oud). */
  octaveBelow?: boolean;
  grades?: readonly (Grade | null | undefined)[];
  activeIndex?: number | null;
  /** Per note, the pitch heard instead of it: a ring beside the note shows where the learner was. */
  played?: readonly (SpelledNote | null | undefined)[];
  brackets?: readonly StaffBracket[];
  /** Engraver duration codes ("q", "hd", "8r" …); "q" where missing. */
  durations?: readonly string[];
  /** Groups of note indexes drawn as triplets. */
  tuplets?: readonly (readonly number[])[];
  /** Points, or "auto" to follow the content. */
  height?: number | 'auto';
  captionAr?: string | null;
}

interface EngraveInput extends StaffViewProps {
  height: number;
}

interface Engraved {
  width: number;
  /** The height that would just hold the content, for an automatic height. */
  wantedHeight: number | null;
  /** Where each note was drawn, in drawing points. */
  columns: readonly NoteColumn[];
}

const SVG_NS = 'http://www.w3.org/2000/svg';

function svgChild(
  parent: Element,
  tag: string,
  attrs: Record<string, string | number>,
  content?: string,
): SVGElement {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, String(value));
  if (content !== undefined) el.textContent = content;
  parent.appendChild(el);
  return el;
}

function engrave(vf: VexFlowModule, host: HTMLDivElement, input: EngraveInput): Engraved {
  const { Renderer, Stave, StaveNote, Voice, Formatter, Accidental, Dot, Tuplet, BarlineType } = vf;
  const notes = input.notes;
  const width = staffWidth(notes.length);
  const renderer = new Renderer(host, Renderer.Backends.SVG);
  renderer.resize(width, input.height);
  const ctx = renderer.getContext();
  ctx.setFont(STAFF.textFont, STAFF.textSize);

  const stave = new Stave(STAFF.staveX, STAFF.staveY, staveWidth(width));
  stave.addClef('treble', 'default', input.octaveBelow ? '8vb' : undefined);
  if (input.doubleBar) stave.setEndBarType(BarlineType.DOUBLE);
  stave.setContext(ctx).draw();

  const specs = engravedNoteSpecs(notes, input);
  const staveNotes = specs.map((spec) => {
    const note = new StaveNote({ keys: [spec.key], duration: spec.duration, autoStem: !spec.rest });
    if (spec.accidental) note.addModifier(new Accidental(spec.accidental), 0);
    if (spec.dotted) Dot.buildAndAttach([note], { all: true });
    if (spec.colour) note.setStyle({ fillStyle: spec.colour, strokeStyle: spec.colour });
    return note;
  });
  // Loose time: the staff shows a line of notes, not bars that must add up.
  const voice = new Voice({ numBeats: notes.length, beatValue: 4 }).setMode(Voice.Mode.SOFT);
  voice.addTickables(staveNotes);
  new Formatter().joinVoices([voice]).format([voice], width - STAFF.formatInset);
  voice.draw(ctx, stave);
  for (const group of tupletGroups(input.tuplets, staveNotes.length)) {
    new Tuplet(
      group.map((i) => staveNotes[i]),
      { numNotes: group.length, notesOccupied: 2 },
    )
      .setContext(ctx)
      .draw();
  }

  const svg = host.querySelector('svg');
  if (!svg) return { width, wantedHeight: null, columns: [] };
  // The drawing keeps its own coordinates and fills the paper, whose size carries the scale.
  svg.setAttribute('viewBox', `0 0 ${width} ${input.height}`);
  svg.setAttribute('width', '100%');
  svg.setAttribute('height', '100%');
  svg.style.width = '100%';
  svg.style.height = '100%';

  const boxes = staveNotes.map((note) => note.getBoundingBox());
  const columns: NoteColumn[] = boxes.map((box) => ({ x: box.getX(), width: box.getW() }));
  const bottom = overlayBottom(
    boxes.map((box) => box.getY() + box.getH()),
    stave.getYForLine(4),
  );
  const top = stave.getYForLine(0);
  const withBrackets = (input.brackets?.length ?? 0) > 0;
  const wantedHeight = autoHeight(bottom, { showDegrees: !!input.showDegrees, withBrackets });

  // A partial drawing would put labels under the wrong notes.
  const drawn = svg.querySelectorAll('g.vf-stavenote').length;
  if (drawn === notes.length) drawOverlays(svg, input, specs.map((s) => s.rest), columns, bottom, top, withBrackets);
  if (drawn === notes.length && input.played) drawPlayed(svg, input.played, columns, (line) => stave.getYForNote(line));
  return { width, wantedHeight, columns };
}

function drawOverlays(
  svg: SVGSVGElement,
  input: EngraveInput,
  rests: readonly boolean[],
  columns: readonly NoteColumn[],
  bottom: number,
  top: number,
  withBrackets: boolean,
): void {
  const layer = svgChild(svg, 'g', { class: 'staff-view__overlay' });
  const rows = overlayRows(bottom, withBrackets);
  const notes = input.notes;

  if (input.showIntervalArcs) {
    const arcs = intervalArcs(notes, columns, top);
    arcs.forEach((arc, i) => {
      // A rest has no pitch to measure from.
      if (rests[i] || rests[i + 1]) return;
      svgChild(layer, 'path', { class: 'staff-view__arc', d: arc.path, fill: 'none', stroke: ARC_COLOUR });
      svgChild(
        layer,
        'text',
        { class: 'staff-view__label staff-view__label--arc', x: arc.labelX, y: arc.labelY, 'text-anchor': 'middle', fill: ARC_COLOUR },
        arc.label,
      );
    });
  }

  for (const bracket of bracketShapes(input.brackets, columns, bottom)) {
    svgChild(layer, 'path', { class: 'staff-view__bracket', d: bracket.path, fill: 'none' });
    svgChild(
      layer,
      'text',
      { class: 'staff-view__label staff-view__label--bracket', x: bracket.labelX, y: bracket.labelY, 'text-anchor': 'middle' },
      bracket.label,
    );
  }

  if (input.showNoteNames || input.showEasternNames) {
    nameLabels(notes, !!input.showEasternNames).forEach((label, i) => {
      if (rests[i]) return;
      svgChild(
        layer,
        'text',
        { class: 'staff-view__label staff-view__label--name', x: columnCentre(columns[i]), y: rows.names, 'text-anchor': 'middle' },
        label,
      );
    });
  }

  if (input.showDegrees) {
    columns.forEach((column, i) => {
      svgChild(
        layer,
        'text',
        { class: 'staff-view__label staff-view__label--degree', x: columnCentre(column), y: rows.degrees, 'text-anchor': 'middle' },
        degreeLabel(i),
      );
    });
  }
}

/**
 * A ring where each wrong note was heard, just after the note it stood for,
 * with its accidental before it; ledger lines are left out, the ring alone
 * says how far off it was.
 */
function drawPlayed(
  svg: SVGSVGElement,
  played: readonly (SpelledNote | null | undefined)[],
  columns: readonly NoteColumn[],
  yForLine: (line: number) => number,
): void {
  const layer = svgChild(svg, 'g', { class: 'staff-view__played' });
  played.forEach((note, i) => {
    const column = columns[i];
    if (!note || !column) return;
    const signed = note.accidental.id !== 'natural';
    // Clear of the note's head and stem, with room for the sign before the ring.
    const x = column.x + column.width + PLAYED_MARK.gap + (signed ? PLAYED_MARK.signWidth : 0) + PLAYED_MARK.rx;
    const y = yForLine(staffLineOf(note));
    svgChild(layer, 'ellipse', {
      class: 'staff-view__played-head',
      cx: x,
      cy: y,
      rx: PLAYED_MARK.rx,
      ry: PLAYED_MARK.ry,
      transform: `rotate(-20 ${x} ${y})`,
      fill: 'none',
      stroke: GRADE_COLOURS.review,
    });
    if (signed) {
      svgChild(
        layer,
        'text',
        { class: 'staff-view__played-sign', x: x - PLAYED_MARK.rx - 2, y: y + 4, 'text-anchor': 'end', fill: GRADE_COLOURS.review },
        note.accidental.glyph,
      );
    }
  });
}

/** What the engraving depends on, as one comparable value. */
function engravingKey(props: StaffViewProps, height: number): string {
  return JSON.stringify([
    props.notes.map((n) => [n.letter, n.accidental.id, n.octave]),
    props.grades ?? null,
    props.activeIndex ?? null,
    (props.played ?? []).map((n) => (n ? [n.letter, n.accidental.id, n.octave] : null)),
    props.brackets ?? null,
    props.durations ?? null,
    props.tuplets ?? null,
    !!props.showIntervalArcs,
    !!props.showNoteNames,
    !!props.showEasternNames,
    !!props.showDegrees,
    !!props.doubleBar,
    !!props.octaveBelow,
    height,
  ]);
}

export function StaffView(props: StaffViewProps) {
  const figureRef = useRef<HTMLElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const [vf, setVf] = useState<VexFlowModule | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [containerWidth, setContainerWidth] = useState(0);
  // The engraved height, kept only where it differs from the predicted one.
  const [measured, setMeasured] = useState<{ content: string; height: number } | null>(null);

  const auto = props.height === 'auto';
  const content = auto ? engravingKey(props, 0) : '';
  const predicted = auto
    ? autoHeight(predictedBottom(engravedNoteSpecs(props.notes, props)), {
        showDegrees: !!props.showDegrees,
        withBrackets: (props.brackets?.length ?? 0) > 0,
      })
    : STAFF.defaultHeight;
  const autoH = measured?.content === content ? measured.height : predicted;
  const height = typeof props.height === 'number' ? props.height : auto ? autoH : STAFF.defaultHeight;
  const count = props.notes.length;
  const width = staffWidth(count);
  // Names and degrees stay readable on a phone: they grow as the drawing
  // shrinks, and past what they can grow to the staff scrolls sideways instead.
  const labelled = props.showNoteNames || props.showEasternNames || props.showDegrees;
  const labels = [
    ...(props.showNoteNames || props.showEasternNames ? nameLabels(props.notes, !!props.showEasternNames) : []),
    ...(props.showDegrees ? props.notes.map((_, i) => degreeLabel(i)) : []),
  ];
  const cap = labelSizeCap(labels);
  const scale = staffScale(containerWidth, width, labelled ? minLabelScale(cap) : 0);
  const key = engravingKey(props, height);
  const scaleRef = useRef(scale);
  scaleRef.current = scale;

  useEffect(() => {
    let live = true;
    loadVexFlow().then(
      (mod) => live && setVf(mod),
      (err: unknown) => live && setError(viewText('staff.engraveFailed', { message: messageOf(err) })),
    );
    return () => {
      live = false;
    };
  }, []);

  useLayoutEffect(() => {
    const figure = figureRef.current;
    if (!figure) return;
    // The observer reports the width once layout has run anyway; reading it
    // here would lay the whole page out an extra time before its first paint.
    if (typeof ResizeObserver === 'undefined') {
      setContainerWidth(figure.clientWidth);
      return;
    }
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry) setContainerWidth(entry.contentRect.width);
    });
    observer.observe(figure);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const host = hostRef.current;
    if (!host || !vf) return;
    host.replaceChildren();
    if (count === 0) {
      setError(null);
      return;
    }
    try {
      const result = engrave(vf, host, { ...props, height });
      setError(null);
      followActive(boxRef.current, result.columns, props.activeIndex, scaleRef.current);
      if (auto && result.wantedHeight !== null) {
        const next = nextHeight(height, result.wantedHeight);
        if (next !== height) setMeasured({ content, height: next });
      }
    } catch (err) {
      host.replaceChildren();
      setError(viewText('staff.engraveFailed', { message: messageOf(err) }));
    }
    // The key stands for every input the drawing reads.
  }, [vf, key]);

  const shown = count > 0 && !error;
  return (
    <figure ref={figureRef} class="staff-view">
      <figcaption class="visually-hidden">{staffCaption(props.notes, props.captionAr)}</figcaption>
      {error && (
        <p class="staff-view__error notice notice--warning" role="alert">
          {error}
        </p>
      )}
      {/* Left to right like the notes, so that a staff wider than its box opens at its first note. */}
      <div ref={boxRef} class="staff-view__box" dir="ltr">
        <div
          ref={hostRef}
          class="staff-view__paper"
          aria-hidden="true"
          hidden={!shown}
          style={
            shown
              ? {
                  width: `${width * scale}px`,
                  height: `${height * scale}px`,
                  '--staff-label-size': `${labelSize(scale, cap)}px`,
                }
              : undefined
          }
        />
      </div>
    </figure>
  );
}

/** A staff that scrolls sideways keeps the note being waited for in sight. */
function followActive(
  box: HTMLDivElement | null,
  columns: readonly NoteColumn[],
  activeIndex: number | null | undefined,
  scale: number,
): void {
  if (!box || activeIndex == null || !columns[activeIndex]) return;
  if (box.scrollWidth <= box.clientWidth) return;
  const column = columns[activeIndex];
  box.scrollLeft = scrollToShow(column.x + column.width, scale, box.clientWidth, box.scrollWidth);
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
