import { describe, expect, it, vi } from 'vitest';
import { createBridge } from '../engine/bridge.ts';
import {
  ACTIVATE_MESSAGE,
  holdOf,
  watchUpdates,
  type RegistrationLike,
  type UpdateEnvironment,
  type UpdateHold,
  type WorkerLike,
} from './updates.ts';

class FakeWorker implements WorkerLike {
  state = 'installing';
  messages: unknown[] = [];
  private listeners: (() => void)[] = [];
  postMessage(message: unknown) {
    this.messages.push(message);
  }
  addEventListener(_type: 'statechange', listener: () => void) {
    this.listeners.push(listener);
  }
  become(state: string) {
    this.state = state;
    for (const l of this.listeners) l();
  }
}

class FakeRegistration implements RegistrationLike {
  installing: FakeWorker | null = null;
  waiting: FakeWorker | null = null;
  updates = 0;
  private found: (() => void)[] = [];
  update() {
    this.updates++;
    return Promise.resolve();
  }
  addEventListener(_type: 'updatefound', listener: () => void) {
    this.found.push(listener);
  }
  /** A new worker downloads and installs; installed, it waits behind the old one. */
  install(): FakeWorker {
    const worker = new FakeWorker();
    this.installing = worker;
    for (const l of this.found) l();
    this.installing = null;
    this.waiting = worker;
    worker.become('installed');
    return worker;
  }
}

function setup(options: { controlled?: boolean; registerFails?: boolean; noWorkers?: boolean; hold?: UpdateHold } = {}) {
  const registration = new FakeRegistration();
  let holdTaken = false;
  const holdListeners = new Set<() => void>();
  const controllerListeners = new Set<() => void>();
  let visible = true;
  const visibilityListeners = new Set<() => void>();
  const reload = vi.fn();
  const register = vi.fn(() => (options.registerFails ? Promise.reject(new Error('no')) : Promise.resolve(registration)));
  let markLoaded!: () => void;
  const env: UpdateEnvironment = {
    container: options.noWorkers
      ? null
      : {
          controller: options.controlled === false ? null : {},
          register,
          addEventListener: (_t, l) => controllerListeners.add(l),
          removeEventListener: (_t, l) => controllerListeners.delete(l),
        },
    hold: options.hold ?? {
      taken: () => holdTaken,
      onChange(listener) {
        holdListeners.add(listener);
        return () => holdListeners.delete(listener);
      },
    },
    reload,
    loaded: new Promise<void>((resolve) => (markLoaded = resolve)),
    isVisible: () => visible,
    onVisibilityChange(listener) {
      visibilityListeners.add(listener);
      return () => visibilityListeners.delete(listener);
    },
  };
  const watch = watchUpdates(env);
  return {
    watch,
    registration,
    register,
    reload,
    async load() {
      markLoaded();
      await new Promise((r) => setTimeout(r, 0));
    },
    setHold(taken: boolean) {
      holdTaken = taken;
      for (const l of holdListeners) l();
    },
    controllerChanges() {
      for (const l of controllerListeners) l();
    },
    setVisible(v: boolean) {
      visible = v;
      for (const l of visibilityListeners) l();
    },
  };
}

describe('browser-line updates', () => {
  it('registers the worker at the root once the page has loaded, and checks once', async () => {
    const page = setup();
    expect(page.register).not.toHaveBeenCalled();
    await page.load();
    expect(page.register).toHaveBeenCalledWith('/sw.js', { scope: '/' });
    expect(page.registration.updates).toBe(1);
    expect(page.watch.state()).toBe('idle');
  });

  it.each([
    ['the registration fails', { registerFails: true }],
    ['the browser has no offline workers', { noWorkers: true }],
  ])('is unsupported when %s', async (_case, options) => {
    const page = setup(options);
    await page.load();
    expect(page.watch.state()).toBe('unsupported');
  });

  it('activates a waiting worker at once when nothing holds updates, then reloads on the new controller', async () => {
    const page = setup();
    await page.load();
    const worker = page.registration.install();
    expect(page.watch.state()).toBe('waiting');
    expect(worker.messages).toEqual([ACTIVATE_MESSAGE]);
    page.controllerChanges();
    page.controllerChanges();
    expect(page.reload).toHaveBeenCalledTimes(1);
  });

  it('holds a waiting update during a take and applies it as soon as listening stops', async () => {
    const page = setup();
    await page.load();
    page.setHold(true);
    const worker = page.registration.install();
    expect(page.watch.state()).toBe('waiting');
    expect(worker.messages).toEqual([]);
    page.setVisible(true);
    expect(worker.messages).toEqual([]);
    page.setHold(false);
    expect(worker.messages).toEqual([ACTIVATE_MESSAGE]);
    // Posted once only, whatever happens next.
    page.setHold(true);
    page.setHold(false);
    page.setVisible(true);
    expect(worker.messages).toEqual([ACTIVATE_MESSAGE]);
  });

  it('lets the first worker of an uncontrolled page start without waiting or reloading', async () => {
    const page = setup({ controlled: false });
    await page.load();
    const worker = page.registration.install();
    expect(page.watch.state()).toBe('idle');
    expect(worker.messages).toEqual([]);
    page.controllerChanges();
    expect(page.reload).not.toHaveBeenCalled();
  });

  it('asks for an update when the page becomes visible again', async () => {
    const page = setup();
    await page.load();
    page.setVisible(false);
    expect(page.registration.updates).toBe(1);
    page.setVisible(true);
    expect(page.registration.updates).toBe(2);
  });

  it('picks up a worker already waiting from an earlier visit', async () => {
    const page = setup();
    const earlier = new FakeWorker();
    earlier.state = 'installed';
    page.registration.waiting = earlier;
    page.setHold(true);
    await page.load();
    expect(page.watch.state()).toBe('waiting');
    page.setHold(false);
    expect(earlier.messages).toEqual([ACTIVATE_MESSAGE]);
  });
});

describe('the update hold of the engine bridge', () => {
  it('keeps a waiting update back during a take and applies it as soon as listening stops', async () => {
    const host = { invoke: vi.fn(async () => null), listen: vi.fn(async () => () => {}) };
    const engine = createBridge({ host });
    const page = setup({ hold: holdOf(engine) });
    await page.load();
    await engine.startListening(null);
    const worker = page.registration.install();
    expect(page.watch.state()).toBe('waiting');
    expect(worker.messages).toEqual([]);
    await engine.stopListening();
    expect(worker.messages).toEqual([ACTIVATE_MESSAGE]);
    page.controllerChanges();
    expect(page.reload).toHaveBeenCalledTimes(1);
  });
});
