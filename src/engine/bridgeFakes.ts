// Stand-ins for the bridge tests: a desktop host that answers commands and
// delivers events, a browser engine that records what it is asked, and the
// bridges made over them. Used by the tests only.
import { vi } from 'vitest';
import { createBridge, type Bridge, type BridgeEnvironment, type LudraHost } from './bridge.ts';
import type { BrowserEngine } from './browserLine.ts';
import { fakeAudio, type FakeAudioOptions } from './fakeAudio.ts';
import type { AudioEventName } from './types.ts';
import type { EngineSink } from './webEngine.ts';

/** A desktop host that answers commands and delivers events to whoever listens. */
export function fakeHost(replies: Record<string, unknown> = {}) {
  const listeners: { event: string; callback: (p: unknown) => void; off: boolean }[] = [];
  const host = {
    invoke: vi.fn(async (command: string, _args: Record<string, unknown>) => {
      const reply = replies[command];
      if (reply instanceof Error) throw reply;
      return reply ?? null;
    }),
    listen: vi.fn(async (event: string, callback: (p: unknown) => void) => {
      const entry = { event, callback, off: false };
      listeners.push(entry);
      return () => void (entry.off = true);
    }),
  } satisfies LudraHost;
  return {
    host,
    emit(event: string, payload: unknown) {
      for (const l of listeners) if (l.event === event && !l.off) l.callback(payload);
    },
    live: (event: string) => listeners.filter((l) => l.event === event && !l.off).length,
  };
}

/** A browser engine that records what the bridge asks of it. */
export function fakeEngine() {
  const engine = {
    sink: null as EngineSink | null,
    setProfile: vi.fn(),
    startListening: vi.fn(async () => {}),
    stopListening: vi.fn(async () => {}),
    startMetronome: vi.fn(async () => {}),
    stopMetronome: vi.fn(async () => {}),
    playTone: vi.fn(async () => {}),
    playMelody: vi.fn(async () => {}),
    stopMelody: vi.fn(async () => {}),
  };
  return engine;
}

export function desktop(replies?: Record<string, unknown>) {
  const h = fakeHost(replies);
  const loadEngine = vi.fn();
  const bridge = createBridge({ host: h.host, audio: fakeAudio().env, loadEngine });
  return { bridge, loadEngine, ...h };
}

/** The browser line with a recording engine. */
export function browser(options: { fails?: boolean } = {}) {
  const engine = fakeEngine();
  const audio = fakeAudio();
  const bridge = createBridge({
    audio: audio.env,
    loadEngine: async (sink) => {
      if (options.fails) throw new Error('the engine file could not be loaded');
      engine.sink = sink;
      return engine as unknown as BrowserEngine;
    },
  });
  return { bridge, engine, audio };
}

/** The browser line with the real browser engine over fake browser facilities. */
export function realBrowser(options: FakeAudioOptions = {}, extra: Partial<BridgeEnvironment> = {}) {
  const audio = fakeAudio(options);
  const bridge = createBridge({ audio: audio.env, ...extra });
  return { bridge, ...audio };
}

export function record<E extends AudioEventName>(bridge: Bridge, event: E) {
  const got: unknown[] = [];
  const off = bridge.subscribe(event, (p) => got.push(p));
  return { got, off };
}
