// The host's mute and turn rules for the outgoing microphone.
import type { AudioRules } from './types.ts';

/**
 * Whether this member's microphone is kept off every leg: the host muted it,
 * or the turn is someone else's and this member is not the host (a turn
 * never silences the host).
 */
export function microphoneWithheld(rules: AudioRules): boolean {
  if (rules.mutedByHost) return true;
  // An absent turn may come as undefined from an older room record.
  return rules.solo != null && rules.solo !== rules.meId && !rules.amHost;
}
