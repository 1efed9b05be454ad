// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanUp, click, mount } from '../../app/testDom.ts';
import { learnerStore } from '../../app/learner.ts';
import { telemetryTexts } from '../../messages/telemetry.ts';
import { NEVER_SENT } from '../../telemetry/telemetry.ts';
import { testTelemetry } from '../../telemetry/testTelemetry.ts';
import { TIER_KEY, type TelemetryTier } from '../../telemetry/tier.ts';
import { TelemetryCard } from './TelemetryCard.tsx';

// The list is copied into a plain array so one test can lengthen it.
vi.mock('../../telemetry/telemetry.ts', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../telemetry/telemetry.ts')>();
  return { ...real, NEVER_SENT: [...real.NEVER_SENT] };
});

const t = telemetryTexts.telemetry.card;

afterEach(cleanUp);

async function card(options: { granted?: boolean; tier?: TelemetryTier } = {}) {
  const fixture = testTelemetry(options);
  const root = await mount(<TelemetryCard telemetry={fixture.telemetry} session={fixture.session} />);
  const radio = (tier: TelemetryTier) => root.querySelector<HTMLInputElement>(`[data-testid="telemetry-tier-${tier}"]`)!;
  return { ...fixture, root, radio };
}

describe('the telemetry card', () => {
  it('without the grant says only that nothing leaves', async () => {
    const { root } = await card({ granted: false, tier: 'contribute' });
    const lines = [...root.querySelectorAll('h2, p')].map((p) => p.textContent);
    expect(lines).toEqual([t.title, t.channel, t.nothingLeaves, t.notGranted]);
    expect(root.querySelector('input')).toBeNull();
  });

  it('with the grant offers the three tiers, "off" first and chosen by default', async () => {
    const { root, radio } = await card();
    expect(root.querySelector('h2')?.textContent).toBe(t.title);
    expect(root.textContent).toContain(t.note);
    const labels = [...root.querySelectorAll('.telemetry-card__tier')].map((label) => [
      label.querySelector('.telemetry-card__label')?.textContent,
      label.querySelector('.telemetry-card__explain')?.textContent,
    ]);
    expect(labels).toEqual([
      [t.tier.off.label, t.tier.off.explain],
      [t.tier.counters.label, t.tier.counters.explain],
      [t.tier.contribute.label, t.tier.contribute.explain],
    ]);
    expect(radio('off').checked).toBe(true);
    expect(root.textContent).toContain(t.neverHead);
    expect([...root.querySelectorAll('[data-testid="telemetry-never"] li')].map((li) => li.textContent)).toEqual([
      t.never.audio,
      t.never.camera,
      t.never.melodies,
      t.never.device,
    ]);
    expect(root.querySelector('[data-testid="telemetry-in-code"]')?.textContent).toBe(
      'هذه القائمة مكتوبة في شيفرة البرنامج (٥ بنود)، لا في هذه الصفحة وحدها.',
    );
    expect(root.querySelector('[data-testid="telemetry-why"]')).toBeNull();
  });

  it('stores the choice, warns under "contribute", and forgets the key under "off"', async () => {
    const { root, radio, storage, telemetry } = await card();
    await click(radio('contribute'));
    expect(storage.getItem(TIER_KEY)).toBe('contribute');
    expect(telemetry.tier()).toBe('contribute');
    expect(radio('contribute').checked).toBe(true);
    expect(root.querySelector('[data-testid="telemetry-why"]')?.textContent).toBe(t.why);
    await click(radio('counters'));
    expect(storage.getItem(TIER_KEY)).toBe('counters');
    expect(root.querySelector('[data-testid="telemetry-why"]')).toBeNull();
    await click(radio('off'));
    expect(storage.getItem(TIER_KEY)).toBeNull();
    expect(radio('off').checked).toBe(true);
  });

  it('counts the list in the code, in the learner’s digits', async () => {
    const list = NEVER_SENT as string[];
    list.push('one more, for the test');
    try {
      learnerStore.updateSettings({ digits: 'western' });
      const { root } = await card();
      expect(root.querySelector('[data-testid="telemetry-in-code"]')?.textContent).toBe(
        'هذه القائمة مكتوبة في شيفرة البرنامج (6 بنود)، لا في هذه الصفحة وحدها.',
      );
    } finally {
      list.pop();
    }
  });
});
