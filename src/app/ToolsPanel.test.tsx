// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { AUDIO_EVENTS } from '../engine/types.ts';
import { shellTexts } from '../messages/shell.ts';
import { FakeEngine } from './fakeEngine.ts';
import { learnerStore } from './learner.ts';
import { buttonByText, cleanUp, click, mount, settle } from './testDom.ts';
import { ToolsPanel, steppedTempo } from './ToolsPanel.tsx';

const T = shellTexts.tools;

afterEach(cleanUp);

async function openPanel(engine: FakeEngine, bpm = 60) {
  learnerStore.updateSettings({ metronomeBpm: bpm });
  const root = await mount(<ToolsPanel engine={engine} />);
  await click(root.querySelector(`button[aria-label="${T.open}"]`));
  return root;
}

describe('tempo steps', () => {
  it.each([
    [60, 1, 64],
    [60, -1, 56],
    [206, 1, 208],
    [208, 1, 208],
    [42, -1, 40],
    [40, -1, 40],
    [Number.NaN, 1, 44],
  ] as const)('from %d by %d gives %d', (bpm, direction, expected) => {
    expect(steppedTempo(bpm, direction)).toBe(expected);
  });
});

describe('tools panel', () => {
  it('takes the focus when opened, closes on Escape from anywhere and gives the focus back to its handle', async () => {
    const engine = new FakeEngine();
    const root = await openPanel(engine);
    expect(root.querySelector('aside')).not.toBeNull();
    expect(document.activeElement?.textContent).toBe(T.close);
    // Another key does nothing; Escape pressed on a control of the panel or on the page closes it.
    await act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(root.querySelector('aside')).not.toBeNull();
    buttonByText(root, T.faster)!.focus();
    await act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(root.querySelector('aside')).toBeNull();
    expect(document.activeElement?.getAttribute('aria-label')).toBe(T.open);
    await click(root.querySelector(`button[aria-label="${T.open}"]`));
    await act(() => void document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(root.querySelector('aside')).toBeNull();
  });

  it('steps the stored tempo by four within 40–208 and shows it in Arabic-Indic digits', async () => {
    const engine = new FakeEngine();
    const root = await openPanel(engine, 204);
    await click(buttonByText(root, T.faster));
    expect(learnerStore.getSettings().metronomeBpm).toBe(208);
    expect(root.querySelector('output')?.textContent).toBe('٢٠٨');
    expect(buttonByText(root, T.faster)?.disabled).toBe(true);
    await click(buttonByText(root, T.slower));
    expect(learnerStore.getSettings().metronomeBpm).toBe(204);
  });

  it('starts and stops the metronome, restarting it at a new tempo while it runs', async () => {
    const engine = new FakeEngine();
    const root = await openPanel(engine, 60);
    await click(buttonByText(root, T.slower));
    expect(engine.callsOf('startMetronome')).toEqual([]);
    await click(buttonByText(root, T.start));
    expect(engine.callsOf('startMetronome')).toEqual([[56, 4, 0]]);
    await click(buttonByText(root, T.faster));
    expect(engine.callsOf('startMetronome')).toEqual([
      [56, 4, 0],
      [60, 4, 0],
    ]);
    await click(buttonByText(root, T.stop));
    expect(engine.callsOf('stopMetronome')).toHaveLength(1);
    expect(buttonByText(root, T.start)).toBeDefined();
  });

  it('says so when the metronome cannot start', async () => {
    const engine = new FakeEngine();
    engine.metronomeFailure = new Error('no output');
    const root = await openPanel(engine);
    await click(buttonByText(root, T.start));
    await settle();
    expect(root.textContent).toContain(T.failed);
    expect(buttonByText(root, T.start)).toBeDefined();
  });

  it('stops when the engine reports the metronome off with a message, and only then', async () => {
    const engine = new FakeEngine();
    const root = await openPanel(engine);
    await click(buttonByText(root, T.start));
    const off = { listening: false, metronome: false, sampleRate: 0, deviceName: null };
    await act(() => engine.emit(AUDIO_EVENTS.status, { ...off, messageAr: null }));
    expect(buttonByText(root, T.stop)).toBeDefined();
    await act(() => engine.emit(AUDIO_EVENTS.status, { ...off, messageAr: 'انقطع جهاز الإخراج' }));
    expect(buttonByText(root, T.start)).toBeDefined();
    expect(root.textContent).toContain('انقطع جهاز الإخراج');
  });

  it('pulses the closed handle while the metronome runs, and stops it when the shell goes away', async () => {
    const engine = new FakeEngine();
    const root = await openPanel(engine);
    await click(buttonByText(root, T.start));
    await click(buttonByText(root, T.close));
    const handle = root.querySelector(`button[aria-label="${T.open}"]`);
    expect(handle?.classList.contains('tools-handle--pulse')).toBe(true);
    expect(engine.callsOf('stopMetronome')).toEqual([]);
    await cleanUp();
    expect(engine.callsOf('stopMetronome')).toHaveLength(1);
  });

  it('plays the five open courses of the oud for 900 ms', async () => {
    const engine = new FakeEngine();
    const root = await openPanel(engine);
    for (const name of ['فا', 'لا', 'ري', 'صول', 'دو']) await click(buttonByText(root, name));
    // F2 A2 D3 G3 C4 on the quarter-tone grid.
    expect(engine.callsOf('playTone')).toEqual([
      [82, 900],
      [90, 900],
      [100, 900],
      [110, 900],
      [120, 900],
    ]);
  });
});
