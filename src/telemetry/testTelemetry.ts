// A telemetry wired to a storage and an account of the test's own, with a
// sender that records every call and answers as told.
import { vi } from 'vitest';
import { Accounts } from '../online/accounts.ts';
import { ServiceClient } from '../online/client.ts';
import { AccountSession } from '../online/session.ts';
import { MemoryStorage, sampleToken } from '../online/testFakes.ts';
import { TOKEN_KEY } from '../online/tokenStore.ts';
import { Telemetry, type TelemetryPayload } from './telemetry.ts';
import { TIER_KEY, type TelemetryTier } from './tier.ts';

export function testTelemetry(options: { granted?: boolean; tier?: TelemetryTier; signedIn?: boolean; accepts?: boolean } = {}) {
  const storage = new MemoryStorage();
  const { granted = true, tier = 'off', signedIn = true } = options;
  if (signedIn) storage.setItem(TOKEN_KEY, JSON.stringify(sampleToken({ raw: 'tok-tel', grants: { telemetry: granted } })));
  if (tier !== 'off') storage.setItem(TIER_KEY, tier);
  const client = new ServiceClient({ host: () => null, storage: () => storage });
  const session = new AccountSession(new Accounts(client));
  const answers = { accepts: options.accepts ?? true };
  const sent: { token: string; payload: TelemetryPayload }[] = [];
  const send = vi.fn(async (token: string, payload: TelemetryPayload) => {
    sent.push({ token, payload });
    return answers.accepts;
  });
  const telemetry = new Telemetry({ storage: () => storage, account: () => client.tokens.read(), now: () => Date.now(), send });
  return { storage, session, telemetry, sent, send, answers };
}
