// Updates of the browser line. The offline worker keeps the application's
// files for offline use; when a new worker has installed while an old one
// controls the page, it waits until no take is running (listening holds
// updates back), then it is told to take over and the page reloads onto it.

export type UpdateState = 'idle' | 'waiting' | 'unsupported';

export const WORKER_URL = '/sw.js';
export const ACTIVATE_MESSAGE = 'ludra:activate';

/** The hold that listening takes on updates. */
export interface UpdateHold {
  taken(): boolean;
  /** Called whenever the hold is taken or released; returns the unsubscribe. */
  onChange(listener: () => void): () => void;
}

/** The parts of the service-worker interfaces this relies on. */
export interface WorkerLike {
  state: string;
  postMessage(message: unknown): void;
  addEventListener(type: 'statechange', listener: () => void): void;
}

export interface RegistrationLike {
  installing: WorkerLike | null;
  waiting: WorkerLike | null;
  update(): Promise<unknown>;
  addEventListener(type: 'updatefound', listener: () => void): void;
}

export interface WorkerContainerLike {
  controller: unknown;
  register(url: string, options: { scope: string }): Promise<RegistrationLike>;
  addEventListener(type: 'controllerchange', listener: () => void): void;
  removeEventListener(type: 'controllerchange', listener: () => void): void;
}

export interface UpdateEnvironment {
  /** Absent where the browser has no offline workers. */
  container: WorkerContainerLike | null;
  hold: UpdateHold;
  reload(): void;
  /** Resolves once the page has loaded. */
  loaded: Promise<void>;
  isVisible(): boolean;
  onVisibilityChange(listener: () => void): () => void;
}

export interface UpdateWatch {
  state(): UpdateState;
  subscribe(listener: () => void): () => void;
  stop(): void;
}

export function watchUpdates(env: UpdateEnvironment): UpdateWatch {
  let state: UpdateState = 'idle';
  let registration: RegistrationLike | null = null;
  let activationPosted = false;
  let reloading = false;
  let stopped = false;
  const listeners = new Set<() => void>();
  const cleanups: (() => void)[] = [];

  const setState = (next: UpdateState) => {
    if (state === next) return;
    state = next;
    for (const listener of listeners) listener();
  };

  const check = () => {
    registration?.update().catch(() => {
      // Offline or the worker file is unreachable: the next visit checks again.
    });
  };

  const tryActivate = () => {
    if (stopped || state !== 'waiting' || activationPosted || env.hold.taken()) return;
    const waiting = registration?.waiting;
    if (!waiting) return;
    activationPosted = true;
    waiting.postMessage(ACTIVATE_MESSAGE);
  };

  const becomeWaiting = () => {
    setState('waiting');
    tryActivate();
  };

  // A newly installed worker waits only when an old one controls the page; the
  // first worker of a fresh visit just starts.
  const watchInstalling = (worker: WorkerLike | null) => {
    if (!worker) return;
    worker.addEventListener('statechange', () => {
      if (worker.state === 'installed' && env.container?.controller) becomeWaiting();
    });
  };

  const onControllerChange = () => {
    // Only a change this page asked for reloads it; the first worker claiming
    // a fresh page changes nothing the learner sees.
    if (!activationPosted || reloading) return;
    reloading = true;
    env.reload();
  };

  if (!env.container) {
    setState('unsupported');
  } else {
    const container = env.container;
    container.addEventListener('controllerchange', onControllerChange);
    cleanups.push(() => container.removeEventListener('controllerchange', onControllerChange));
    cleanups.push(env.hold.onChange(() => tryActivate()));
    cleanups.push(
      env.onVisibilityChange(() => {
        if (!env.isVisible()) return;
        if (state === 'waiting') tryActivate();
        else check();
      }),
    );
    void env.loaded
      .then(() => (stopped ? null : container.register(WORKER_URL, { scope: '/' })))
      .then(
        (reg) => {
          if (!reg || stopped) return;
          registration = reg;
          if (reg.waiting && container.controller) becomeWaiting();
          watchInstalling(reg.installing);
          reg.addEventListener('updatefound', () => watchInstalling(reg.installing));
          check();
        },
        () => setState('unsupported'),
      );
  }

  return {
    state: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    stop() {
      stopped = true;
      for (const cleanup of cleanups) cleanup();
      cleanups.length = 0;
    },
  };
}

/** What the engine bridge offers about its hold on updates. */
export interface HoldSource {
  updateHoldTaken(): boolean;
  onUpdateHoldChange(listener: (held: boolean) => void): () => void;
}

export function holdOf(source: HoldSource): UpdateHold {
  return {
    taken: () => source.updateHoldTaken(),
    onChange: (listener) => source.onUpdateHoldChange(() => listener()),
  };
}

// Installing the offline worker fetches and stores every file of the page
// again. Begun at the load event, it competed with the first screen's own
// work on a small machine; a first visit can wait a few seconds to work offline.
const WORKER_DELAY_MS = 3000;

function afterFirstScreen(): Promise<void> {
  return new Promise((resolve) =>
    setTimeout(() => {
      const idle = (window as { requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => number }).requestIdleCallback;
      if (idle) idle(() => resolve(), { timeout: 5000 });
      else resolve();
    }, WORKER_DELAY_MS),
  );
}

/** The page's own watch: its offline worker, its load and visibility events. */
export function startBrowserUpdates(source: HoldSource): UpdateWatch {
  const container =
    typeof navigator !== 'undefined' && 'serviceWorker' in navigator
      ? (navigator.serviceWorker as unknown as WorkerContainerLike)
      : null;
  const loaded = (
    document.readyState === 'complete'
      ? Promise.resolve()
      : new Promise<void>((resolve) => window.addEventListener('load', () => resolve(), { once: true }))
  ).then(afterFirstScreen);
  return watchUpdates({
    container,
    hold: holdOf(source),
    reload: () => location.reload(),
    loaded,
    isVisible: () => document.visibilityState === 'visible',
    onVisibilityChange(listener) {
      document.addEventListener('visibilitychange', listener);
      return () => document.removeEventListener('visibilitychange', listener);
    },
  });
}
