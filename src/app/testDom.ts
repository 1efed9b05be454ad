// Drawing components into the test page and cleaning up after them.
import { render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';
import { learnerStore } from './learner.ts';

const roots: HTMLElement[] = [];

export async function mount(vnode: ComponentChild): Promise<HTMLElement> {
  const root = document.createElement('div');
  document.body.append(root);
  roots.push(root);
  await act(() => {
    render(vnode, root);
  });
  return root;
}

/** Draws at once, for tests that read the page straight after; `cleanUp` removes it too. */
export function mountNow(vnode: ComponentChild): HTMLElement {
  const root = document.createElement('div');
  document.body.append(root);
  roots.push(root);
  act(() => {
    render(vnode, root);
  });
  return root;
}

/** Unmounts everything drawn, and starts the next test from an empty store and storage. */
export async function cleanUp(): Promise<void> {
  for (const root of roots.splice(0)) {
    await act(() => {
      render(null, root);
    });
    root.remove();
  }
  localStorage.clear();
  learnerStore.reset();
  location.hash = '';
}

export async function click(element: Element | null | undefined): Promise<void> {
  if (!element) throw new Error('nothing to click');
  await act(() => {
    (element as HTMLElement).click();
  });
}

/** Lets pending promises and effects settle. */
export async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

export function buttonByText(root: ParentNode, text: string): HTMLButtonElement | undefined {
  return [...root.querySelectorAll('button')].find((b) => b.textContent?.includes(text));
}
