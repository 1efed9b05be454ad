// Installation of the browser line as an application. The browser's offer
// comes early, often before the settings are opened, so it is caught from the
// start of the page and kept until the learner asks for it.

export type InstallState = 'pending' | 'installed' | 'ready' | 'manual';

/** The part of the browser's install offer used here. */
interface InstallOffer {
  prompt(): Promise<unknown>;
  userChoice: Promise<{ outcome: string }>;
}

export const INSTALL_OFFER_WAIT_MS = 3000;

let state: InstallState = 'pending';
let offer: InstallOffer | null = null;
let started = false;
const listeners = new Set<() => void>();

function setState(next: InstallState): void {
  if (state === next) return;
  state = next;
  for (const listener of [...listeners]) listener();
}

function runsInstalled(): boolean {
  const nav = navigator as Navigator & { standalone?: boolean };
  return window.matchMedia?.('(display-mode: standalone)').matches === true || nav.standalone === true;
}

/** Starts watching once; safe to call again. */
export function startInstallWatch(): void {
  if (started || typeof window === 'undefined') return;
  started = true;
  if (runsInstalled()) {
    state = 'installed';
    return;
  }
  window.addEventListener('beforeinstallprompt', (event) => {
    event.preventDefault();
    if (state === 'installed') return;
    offer = event as unknown as InstallOffer;
    setState('ready');
  });
  window.addEventListener('appinstalled', () => {
    offer = null;
    setState('installed');
  });
  setTimeout(() => {
    if (state === 'pending') setState('manual');
  }, INSTALL_OFFER_WAIT_MS);
}

export function installState(): InstallState {
  return state;
}

export function isInstalled(): boolean {
  return state === 'installed';
}

export function onInstallChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Shows the browser's prompt once; a refusal leaves the manual way. */
export async function promptInstall(): Promise<void> {
  const held = offer;
  offer = null;
  if (!held) {
    setState('manual');
    return;
  }
  try {
    await held.prompt();
    const choice = await held.userChoice;
    setState(choice.outcome === 'accepted' ? 'installed' : 'manual');
  } catch {
    setState('manual');
  }
}
