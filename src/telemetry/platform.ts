// The learner's system family as the counters report it, read from the user agent.
export type TelemetryPlatform = 'darwin' | 'win32' | 'linux' | 'unknown';

export function platformOf(userAgent: string): TelemetryPlatform {
  if (/Mac|iPhone|iPad/u.test(userAgent)) return 'darwin';
  if (/Windows/u.test(userAgent)) return 'win32';
  if (/Linux|X11/u.test(userAgent)) return 'linux';
  return 'unknown';
}
