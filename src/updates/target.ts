// Which platform's installer this program wants. The desktop host names the
// platform it was built for; without a host the user agent is the guess.

export type PlatformTarget = string;

let hostTarget: PlatformTarget | null = null;

/** The host's own answer, kept for the whole run. */
export function setHostTarget(target: PlatformTarget | null): void {
  hostTarget = target;
}

export function targetFromUserAgent(userAgent: string): PlatformTarget | null {
  if (/Windows/u.test(userAgent)) return 'windows-x86_64';
  if (/Linux|X11/u.test(userAgent)) return 'linux-x86_64';
  return null;
}

export function updateTarget(userAgent: string = globalThis.navigator?.userAgent ?? ''): PlatformTarget | null {
  return hostTarget ?? targetFromUserAgent(userAgent);
}
