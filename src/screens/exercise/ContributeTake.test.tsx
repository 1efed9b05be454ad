// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { cleanUp, click, mount, settle } from '../../app/testDom.ts';
import { telemetryTexts } from '../../messages/telemetry.ts';
import { TOKEN_KEY } from '../../online/tokenStore.ts';
import { buildTake, type TakeRecord } from '../../telemetry/take.ts';
import { testTelemetry } from '../../telemetry/testTelemetry.ts';
import type { TelemetryTier } from '../../telemetry/tier.ts';
import { ContributeTake } from './ContributeTake.tsx';

const t = telemetryTexts.telemetry.contribute;

afterEach(cleanUp);

const take: TakeRecord = buildTake(
  {
    instrumentId: 'oud',
    exerciseId: 'u1-e1',
    gradedAt: '2026-12-17T09:00:00.000Z',
    frames: [{ t: 0.01, f0: 220, conf: 0.9, rms: 0.1 }],
    onsets: [{ t: 0.01, strength: 1 }],
    score: 90,
  },
  '0.17.1',
);

async function offer(options: { tier?: TelemetryTier; granted?: boolean; accepts?: boolean; build?: () => TakeRecord | null } = {}) {
  const fixture = testTelemetry({ tier: options.tier ?? 'contribute', granted: options.granted, accepts: options.accepts });
  const root = await mount(<ContributeTake build={options.build ?? (() => take)} telemetry={fixture.telemetry} session={fixture.session} />);
  const button = () => root.querySelector<HTMLButtonElement>('[data-testid="contribute-button"]');
  return { ...fixture, root, button };
}

describe('the offer to contribute a take', () => {
  it.each<[TelemetryTier, boolean, boolean]>([
    ['contribute', true, true],
    ['counters', true, false],
    ['off', true, false],
    ['contribute', false, false],
  ])('under %s with the grant %s is shown: %s', async (tier, granted, shown) => {
    const { root, button } = await offer({ tier, granted });
    expect(button() !== null).toBe(shown);
    expect(root.textContent?.includes(t.note)).toBe(shown);
  });

  it('sends the take, says thanks, and the button is gone', async () => {
    const { root, button, sent } = await offer();
    expect(button()?.textContent).toBe(t.button);
    expect(root.textContent).toContain(t.note);
    await click(button());
    await settle();
    expect(sent).toEqual([{ token: 'tok-tel', payload: { what: 'take', take } }]);
    expect(button()).toBeNull();
    expect(root.querySelector('[data-testid="contribute-sent"]')?.textContent).toBe(t.sent);
    expect(root.textContent).not.toContain(t.failed);
  });

  it('reads "…" while sending', async () => {
    let answer: (ok: boolean) => void = () => {};
    const { telemetry, session, send } = testTelemetry({ tier: 'contribute' });
    send.mockImplementationOnce(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const root = await mount(<ContributeTake build={() => take} telemetry={telemetry} session={session} />);
    const button = () => root.querySelector<HTMLButtonElement>('[data-testid="contribute-button"]');
    await click(button());
    expect(button()?.textContent).toBe(t.sending);
    expect(button()?.disabled).toBe(true);
    await act(async () => answer(true));
    await settle();
    expect(root.textContent).toContain(t.sent);
  });

  it.each([
    ['the service refuses it', { accepts: false }],
    ['there is no take to build', { build: () => null }],
  ])('shows the failure line when %s, and keeps the button', async (_, options) => {
    const { root, button } = await offer(options);
    await click(button());
    await settle();
    expect(root.querySelector('[data-testid="contribute-failed"]')?.textContent).toBe(t.failed);
    expect(root.textContent).not.toContain(t.sent);
    expect(button()?.textContent).toBe(t.button);
  });

  it('goes when the tier leaves "contribute" or the account signs out', async () => {
    const first = await offer();
    await act(() => first.telemetry.setTier('counters'));
    expect(first.button()).toBeNull();

    const second = await offer();
    await act(() => {
      second.storage.removeItem(TOKEN_KEY);
      second.session.reload();
    });
    expect(second.button()).toBeNull();
  });
});
