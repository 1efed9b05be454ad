// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { canStepSize, dockFractions, dockPlace, startsDrag, stepSize, MIRROR_SIZES } from './dock.ts';

const card = { width: 279, height: 240 };

describe('the docked card', () => {
  it('sits in the far corner at 1, 1 and keeps its relative place after a resize', () => {
    expect(dockPlace({ dockX: 1, dockY: 1 }, { width: 1280, height: 800 }, card)).toEqual({ left: 1001, top: 560 });
    const fractions = dockFractions({ left: 250, top: 140 }, { width: 1280, height: 800 }, card);
    expect(fractions).toEqual({ dockX: 250 / 1001, dockY: 0.25 });
    const after = dockPlace(fractions, { width: 900, height: 640 }, card);
    expect(after.left / (900 - card.width)).toBeCloseTo(250 / 1001, 9);
    expect(after.top).toBeCloseTo(0.25 * (640 - 240), 9);
  });

  it.each([
    ['dragged past the right and bottom edges', { left: 5000, top: 5000 }, { width: 1000, height: 700 }, { dockX: 1, dockY: 1 }],
    ['dragged past the left and top edges', { left: -40, top: -3 }, { width: 1000, height: 700 }, { dockX: 0, dockY: 0 }],
    ['with no free space', { left: 10, top: 10 }, { width: 279, height: 200 }, { dockX: 0, dockY: 0 }],
  ])('stores its place clamped to 0–1 when %s', (_, place, viewport, fractions) => {
    expect(dockFractions(place, viewport, card)).toEqual(fractions);
  });

  it('stays at the left or top edge when the window is smaller than the card', () => {
    expect(dockPlace({ dockX: 1, dockY: 1 }, { width: 200, height: 100 }, card)).toEqual({ left: 0, top: 0 });
  });
});

describe('the card size', () => {
  it('steps through the six sizes and stops at both ends', () => {
    const up: number[] = [MIRROR_SIZES[0]];
    while (canStepSize(up[up.length - 1], 1)) up.push(stepSize(up[up.length - 1], 1));
    expect(up).toEqual([...MIRROR_SIZES]);
    expect(stepSize(0.8, 1)).toBe(0.8);
    expect(stepSize(0.22, -1)).toBe(0.22);
    expect(canStepSize(0.22, -1)).toBe(false);
    expect(stepSize(0.31, -1)).toBe(0.22);
    // A size stored off the steps moves from the nearest one.
    expect(stepSize(0.4, 1)).toBe(0.55);
  });
});

describe('dragging by the head', () => {
  function head(): HTMLElement {
    const el = document.createElement('div');
    el.innerHTML =
      '<h2><span class="t">المرآة</span></h2><button><span class="icon">−</span></button><a href="#">x</a><input><select></select><textarea></textarea><span role="button"><b class="inner">y</b></span>';
    document.body.append(el);
    return el;
  }

  it.each([
    ['the title', '.t', true],
    ['the head itself', null, true],
    ['a button (through its icon)', '.icon', false],
    ['a link', 'a', false],
    ['an input', 'input', false],
    ['a select', 'select', false],
    ['a text area', 'textarea', false],
    ['an element with the button role', '.inner', false],
  ])('on %s: %s', (_, selector, starts) => {
    const h = head();
    const target = selector ? h.querySelector(selector) : h;
    expect(startsDrag(target, h)).toBe(starts);
  });

  it('does not start outside the head', () => {
    const h = head();
    expect(startsDrag(document.body, h)).toBe(false);
  });
});
