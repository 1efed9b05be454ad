// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { expectedNotesFor } from '../assessment/index.ts';
import type { PitchFrame } from '../engine/types.ts';
import { parseNoteSpec } from '../music/index.ts';
import { PitchLadder, type FrameSubscription } from './PitchLadder.tsx';

const spelled = ['C4', 'D4', 'Ed4'].map(parseNoteSpec);
const expected = expectedNotesFor(spelled);

let root: HTMLElement | null = null;

afterEach(() => {
  if (root) {
    render(null, root);
    root.remove();
    root = null;
  }
});

function mountInto(): HTMLElement {
  root = document.createElement('div');
  document.body.appendChild(root);
  return root;
}

describe('PitchLadder', () => {
  it('names the current note in the footer, with the grid in Arabic-Indic digits like every other cents figure', () => {
    const el = mountInto();
    render(<PitchLadder expected={expected} spelled={spelled} cursor={2} listening={false} />, el);
    expect(el.querySelector('figcaption')!.textContent).toBe(`المطلوب الآن: ${expected[2].nameAr} · دقّة الشبكة ٥٠ سنت`);
    render(<PitchLadder expected={expected} spelled={spelled} cursor={3} listening={false} />, el);
    expect(el.querySelector('figcaption')!.textContent).toBe(
      'كل خطّ ربع تون. المسافة على الشاشة هي المسافة في الأذن. · دقّة الشبكة ٥٠ سنت',
    );
  });

  it('listens only while listening, and a parent re-rendering does not restart it', () => {
    const el = mountInto();
    const unsubscribe = vi.fn();
    const calls: ((frame: PitchFrame) => void)[] = [];
    const subscribe = (): FrameSubscription => (onFrame) => {
      calls.push(onFrame);
      return unsubscribe;
    };
    act(() => render(<PitchLadder expected={expected} listening={false} subscribe={subscribe()} />, el));
    expect(calls).toHaveLength(0);
    act(() => render(<PitchLadder expected={expected} listening subscribe={subscribe()} />, el));
    act(() => render(<PitchLadder expected={expected} listening cursor={1} subscribe={subscribe()} />, el));
    expect(calls).toHaveLength(1);
    expect(unsubscribe).not.toHaveBeenCalled();
    act(() => render(<PitchLadder expected={expected} listening={false} subscribe={subscribe()} />, el));
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });
});
