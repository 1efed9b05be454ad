// @vitest-environment happy-dom
// The runner's two telemetry calls: a counter per graded attempt, and the
// offer to contribute the attempt's measurements.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { cleanUp, mountNow as mount } from '../../app/testDom.ts';
import { telemetryTexts } from '../../messages/telemetry.ts';
import { sampleToken } from '../../online/testFakes.ts';
import { TOKEN_KEY } from '../../online/tokenStore.ts';
import { serviceClient } from '../../online/service.ts';
import { accountSession } from '../../online/service.ts';
import { telemetry, TIER_KEY, type TelemetryTier } from '../../telemetry/index.ts';
import { ExerciseScreen } from '../Exercise.tsx';

afterEach(async () => {
  await cleanUp();
  telemetry.setTier('off');
  accountSession.reload();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const EXERCISE = 'u0-e20-play-staff-ladder';

async function gradedTake(tier: TelemetryTier) {
  localStorage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ raw: 'tok-run', grants: { telemetry: true } })));
  if (tier !== 'off') localStorage.setItem(TIER_KEY, tier);
  accountSession.reload();
  telemetry.tier();
  const call = vi.spyOn(serviceClient, 'callService').mockResolvedValue({ ok: true, value: {} });
  const count = vi.spyOn(telemetry, 'count');
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.spyOn(performance, 'now').mockImplementation(() => Date.now());
  const el = mount(<ExerciseScreen id={EXERCISE} navigate={() => {}} />);
  const accurate = [...el.querySelectorAll('button')].find((b) => b.textContent === 'جرّب أداءً محاكياً مضبوطاً')!;
  await act(async () => accurate.click());
  await act(async () => {
    await vi.advanceTimersByTimeAsync(4000);
  });
  expect(el.querySelector('[data-testid="result-card"]')).not.toBeNull();
  return { el, call, count };
}

describe('telemetry after a graded attempt', () => {
  it('counts the attempt once, and sends it a minute later', async () => {
    const { el, call, count } = await gradedTake('counters');
    expect(count).toHaveBeenCalledTimes(1);
    expect(count.mock.calls[0][0]).toEqual({
      kind: 'exercise.graded',
      instrumentId: 'oud',
      exerciseId: EXERCISE,
      score: 100,
      appVersion: '0.17.1',
      platform: expect.stringMatching(/^(darwin|win32|linux|unknown)$/u),
    });
    // Redraws of the same graded take count nothing more.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(count).toHaveBeenCalledTimes(1);
    expect(el.querySelector('[data-testid="contribute-button"]')).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(call.mock.calls.map(([command, args]) => [command, (args as { token: string }).token])).toEqual([['telemetry_send', 'tok-run']]);
  });

  it('under "contribute" offers the take and sends exactly its record', async () => {
    const { el, call } = await gradedTake('contribute');
    const button = el.querySelector<HTMLButtonElement>('[data-testid="contribute-button"]')!;
    expect(button.textContent).toBe(telemetryTexts.telemetry.contribute.button);
    await act(async () => button.click());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(el.textContent).toContain(telemetryTexts.telemetry.contribute.sent);
    const sent = call.mock.calls.find(([, args]) => (args as { payload: { what: string } }).payload.what === 'take')!;
    const take = (sent[1] as { payload: { take: Record<string, unknown> } }).payload.take;
    expect(Object.keys(take).sort()).toEqual(['appVersion', 'consentedAt', 'exerciseId', 'frames', 'instrumentId', 'onsets', 'score']);
    expect(take).toMatchObject({ instrumentId: 'oud', exerciseId: EXERCISE, score: 100, appVersion: '0.17.1' });
    expect((take.frames as unknown[]).length).toBeGreaterThan(0);
    expect(typeof take.consentedAt === 'string' && !Number.isNaN(Date.parse(take.consentedAt))).toBe(true);
  });
});
