// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeEngine } from '../../app/fakeEngine.ts';
import { learnerStore } from '../../app/learner.ts';
import { buttonByText, cleanUp, click, mount, settle } from '../../app/testDom.ts';
import { AUDIO_EVENTS } from '../../engine/types.ts';
import { assessmentTexts } from '../../messages/assessment.ts';
import { settingsTexts } from '../../messages/settings.ts';
import { frequencyOfQ, fullNoteLabel, simplestSpelling } from '../../music/index.ts';
import { singerText, singerTexts } from './singerTexts.ts';
import { VoiceRangeCard } from './VoiceRangeCard.tsx';

const V = (settingsTexts.settings as Record<string, Record<string, string>>).voice;
const S = assessmentTexts.singing;

afterEach(cleanUp);

function setup(caps = {}) {
  let clock = 100;
  const engine = new FakeEngine(caps);
  const sing = async (q: number, frames: number, seconds: number) => {
    await act(() => {
      for (let i = 0; i < frames; i++) engine.emit(AUDIO_EVENTS.pitch, { t: clock, f0: frequencyOfQ(q, 440), conf: 0.9, rms: 0.1 });
      clock += seconds;
    });
  };
  return { engine, sing, now: () => clock };
}

describe('voice range card', () => {
  it('stores the range after a steady low and a steady high hold', async () => {
    const { engine, sing, now } = setup();
    const root = await mount(<VoiceRangeCard engine={engine} now={now} />);
    await click(buttonByText(root, V.start));
    await settle();
    expect(engine.callsOf('startListening')).toEqual([[null]]);
    expect(root.textContent).toContain(S.ask.low);
    await sing(-10, 30, 2.5);
    await click(buttonByText(root, V.record));
    expect(root.textContent).toContain(S.ask.high);
    await sing(8, 30, 2.5);
    await click(buttonByText(root, V.record));
    expect(learnerStore.getSettings().voiceRange).toEqual({ low: -10, high: 8, refA4: 440 });
    expect(engine.callsOf('stopListening')).toHaveLength(1);
    expect(buttonByText(root, V.again)).toBeDefined();
  });

  it.each([
    ['too short a hold', 30, 1, -10, S.holdFailed.tooShort],
    ['a high note not above the low one', 30, 2.5, -12, S.holdFailed.notAbove],
  ])('refuses %s and stores nothing', async (_, frames, seconds, highQ, message) => {
    const { engine, sing, now } = setup();
    const root = await mount(<VoiceRangeCard engine={engine} now={now} />);
    await click(buttonByText(root, V.start));
    await settle();
    await sing(-10, 30, 2.5);
    await click(buttonByText(root, V.record));
    await sing(highQ, frames, seconds);
    await click(buttonByText(root, V.record));
    expect(root.textContent).toContain(message);
    expect(learnerStore.getSettings().voiceRange).toBeNull();
    // Back to idle, listening stopped.
    expect(buttonByText(root, V.start)).toBeDefined();
    expect(engine.callsOf('stopListening')).toHaveLength(1);
  });

  it('measures the high note only once the voice leaves the low one still sounding at the press', async () => {
    const { engine, sing, now } = setup();
    const root = await mount(<VoiceRangeCard engine={engine} now={now} />);
    await click(buttonByText(root, V.start));
    await settle();
    await sing(-10, 30, 2.5);
    await click(buttonByText(root, V.record));
    // The low note goes on for a second after the press, then the high note is held for two.
    await sing(-10, 90, 1);
    expect(root.textContent).toContain(singerTexts.singer.waiting);
    await sing(8, 40, 2.1);
    await click(buttonByText(root, V.record));
    expect(root.textContent).not.toContain(S.holdFailed.unsteady);
    expect(learnerStore.getSettings().voiceRange).toEqual({ low: -10, high: 8, refA4: 440 });
  });

  it('keeps the low note after a failed high hold, says so, and asks only for the high note again', async () => {
    const { engine, sing, now } = setup();
    const root = await mount(<VoiceRangeCard engine={engine} now={now} />);
    await click(buttonByText(root, V.start));
    await settle();
    await sing(-10, 30, 2.5);
    await click(buttonByText(root, V.record));
    // Pressed while still on the low note: nothing of the high note was heard.
    await sing(-10, 60, 2.5);
    await click(buttonByText(root, V.record));
    const alert = root.querySelector('[data-testid="voice-message"]')!.textContent!;
    expect(alert).toContain(S.holdFailed.tooShort);
    expect(alert).toContain(singerText('singer.keptLow', { low: fullNoteLabel(simplestSpelling(-10)), again: V.start }));
    await click(buttonByText(root, V.start));
    await settle();
    expect(root.textContent).toContain(S.ask.high);
    await sing(8, 30, 2.5);
    await click(buttonByText(root, V.record));
    expect(learnerStore.getSettings().voiceRange).toEqual({ low: -10, high: 8, refA4: 440 });

    // Starting over from the low note forgets the kept one.
    await click(buttonByText(root, V.again));
    await settle();
    await sing(-4, 30, 2.5);
    await click(buttonByText(root, V.record));
    await sing(-4, 30, 2.5);
    await click(buttonByText(root, V.record));
    await click(buttonByText(root, singerTexts.singer.fromLow));
    await click(buttonByText(root, V.again));
    await settle();
    expect(root.textContent).toContain(S.ask.low);
  });

  it('says the microphone is needed where the engine cannot listen', async () => {
    const { engine } = setup({ listen: false });
    const root = await mount(<VoiceRangeCard engine={engine} />);
    expect(root.textContent).toContain(V.needsMic);
    expect(buttonByText(root, V.start)).toBeUndefined();
  });
});
