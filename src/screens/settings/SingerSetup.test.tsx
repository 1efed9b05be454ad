// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeEngine } from '../../app/fakeEngine.ts';
import { learnerStore } from '../../app/learner.ts';
import { buttonByText, cleanUp, click, mount } from '../../app/testDom.ts';
import { calibrationTexts } from '../../messages/calibration.ts';
import { settingsTexts } from '../../messages/settings.ts';
import { INSTRUMENTS } from '../../music/index.ts';
import { SettingsScreen } from '../Settings.tsx';
import { promisesMeasuring } from './model.ts';
import { SingerSetup } from './SingerSetup.tsx';
import { singerTexts } from './singerTexts.ts';

const V = (settingsTexts.settings as Record<string, Record<string, string>>).voice;
const C = calibrationTexts.calibration;
const T = singerTexts.singer.setup;

afterEach(cleanUp);

const calibrationStart = (root: ParentNode) => root.querySelector('[data-testid="calibration-start"]');

describe('the measurement the settings promise', () => {
  it('is offered beside the picker for every instrument whose status line promises it, the voice among them', async () => {
    const promising = INSTRUMENTS.filter(promisesMeasuring).map((i) => i.id);
    expect(promising).toContain('voice');
    for (const id of ['voice', ...INSTRUMENTS.map((i) => i.id).filter((i) => i !== 'voice')]) {
      learnerStore.updateSettings({ instrumentId: id });
      const root = await mount(<SettingsScreen navigate={() => {}} engine={new FakeEngine()} />);
      const status = root.querySelector(`[data-instrument="${id}"] .settings__instrument-status`)?.textContent ?? null;
      const offered = calibrationStart(root) !== null;
      expect([id, offered]).toEqual([id, promising.includes(id)]);
      if (status !== null) expect([id, status.includes('بعد أن تقيس')]).toEqual([id, offered]);
      await cleanUp();
    }
  });

  it('is not offered where the engine cannot listen', async () => {
    learnerStore.updateSettings({ instrumentId: 'voice' });
    const root = await mount(<SettingsScreen navigate={() => {}} engine={new FakeEngine({ listen: false })} />);
    expect(calibrationStart(root)).toBeNull();
  });
});

describe('the singer\'s step before the first sung exercise', () => {
  it.each([
    ['neither measured', true, false, [V.start, C.start], true],
    ['only the range missing', true, true, [V.start], false],
    ['only the calibration missing', false, false, [C.start], false],
  ] as const)('with %s offers what is missing in one card', async (_, rangeNeeded, measured, starts, parts) => {
    const root = await mount(<SingerSetup engine={new FakeEngine()} instrumentId="voice" rangeNeeded={rangeNeeded} measured={measured} />);
    const card = root.querySelector('[data-testid="singer-setup"]')!;
    expect(card.textContent).toContain(T.title);
    for (const label of [V.start, C.start]) expect([label, buttonByText(card, label) !== undefined]).toEqual([label, (starts as readonly string[]).includes(label)]);
    expect(card.textContent!.includes(T.range)).toBe(parts);
  });

  it('shows nothing to a singer with both, and keeps a part done in this visit with its tick', async () => {
    const engine = new FakeEngine();
    const none = await mount(<SingerSetup engine={engine} instrumentId="voice" rangeNeeded={false} measured />);
    expect(none.querySelector('[data-testid="singer-setup"]')).toBeNull();
    await cleanUp();

    const root = await mount(<div />);
    await act(() => render(<SingerSetup engine={engine} instrumentId="voice" rangeNeeded={false} measured={false} />, root));
    await click(buttonByText(root, C.start));
    expect(engine.callsOf('startListening')).toHaveLength(1);
    // The exercise redraws it once the calibration is stored: the part stays, ticked.
    await act(() => render(<SingerSetup engine={engine} instrumentId="voice" rangeNeeded={false} measured />, root));
    expect(root.textContent).toContain(T.calibrationDone);
    // While an ungraded take offers the calibration below, this one steps aside.
    await act(() => render(<SingerSetup engine={engine} instrumentId="voice" rangeNeeded={false} measured={false} calibrate={false} />, root));
    expect(calibrationStart(root)).toBeNull();
    await act(() => render(null, root));
  });
});
