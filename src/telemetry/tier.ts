// The learner's telemetry tier and what it lets out. Only the two tiers that
// send anything are ever written; "off" is the absence of the key, so any
// damaged or unknown value falls back to sending nothing.
export type TelemetryTier = 'off' | 'counters' | 'contribute';
export type TelemetryKind = 'counters' | 'take';

export const TELEMETRY_TIERS: readonly TelemetryTier[] = Object.freeze(['off', 'counters', 'contribute']);
export const TIER_KEY = 'ludra.telemetry.tier.v1';

export type TierStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export function readTier(storage: TierStorage | null): TelemetryTier {
  let stored: string | null = null;
  try {
    stored = storage?.getItem(TIER_KEY) ?? null;
  } catch {
    return 'off';
  }
  return stored === 'counters' || stored === 'contribute' ? stored : 'off';
}

export function writeTier(storage: TierStorage | null, tier: TelemetryTier): void {
  try {
    if (tier === 'counters' || tier === 'contribute') storage?.setItem(TIER_KEY, tier);
    else storage?.removeItem(TIER_KEY);
  } catch {
    // A storage that refuses leaves the tier as it was; the next read says which.
  }
}

/** Whether `what` may leave: never without a token, counters from "counters" up, takes only under "contribute". */
export function telemetryPermitted(what: TelemetryKind, tier: TelemetryTier, hasToken: boolean): boolean {
  if (!hasToken || tier === 'off') return false;
  return what === 'counters' ? true : tier === 'contribute';
}
