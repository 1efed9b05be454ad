// The interface's one door to audio. The line is chosen once, when the bridge
// is made: the desktop host when its object is in the page, otherwise the
// page's own engine where an audio worklet and WebAssembly exist, otherwise a
// line with no engine, whose stand-ins still sound but which cannot listen.
import { Bridge } from './bridgeCore.ts';
import { BrowserLine, loadWebEngine, type EngineLoader } from './browserLine.ts';
import { DesktopLine, type LudraHost } from './desktopEngine.ts';
import { browserAudioEnvironment, supportsWebEngine, type WebAudioEnvironment } from './webEngine.ts';

export { Bridge, clampReferencePitch, listenFailureMessage, type ListenResult } from './bridgeCore.ts';
export type { LudraHost } from './desktopEngine.ts';

export interface BridgeEnvironment {
  /** The desktop host, when present; read once, when the bridge is made. */
  readonly host?: LudraHost | null;
  /** The browser's audio facilities; null where there are none. */
  readonly audio?: WebAudioEnvironment | null;
  /** Makes the browser engine; a rejection means the line has none. */
  loadEngine?: EngineLoader;
  /** The page clock in milliseconds. */
  now?(): number;
}

export function createBridge(environment: BridgeEnvironment): Bridge {
  const host = environment.host ?? null;
  const audio = environment.audio ?? null;
  const now = environment.now?.bind(environment);
  return new Bridge((hooks) => {
    if (host) return new DesktopLine(host);
    if (supportsWebEngine(audio)) return new BrowserLine(hooks, audio, environment.loadEngine ?? loadWebEngine);
    return new BrowserLine(hooks, audio, null);
  }, now);
}

/** The page's own environment. The desktop host puts its object in the page before any script of ours runs. */
export function pageEnvironment(scope: Record<string, unknown> = globalThis as never): BridgeEnvironment {
  const performance = scope.performance as { now(): number } | undefined;
  return {
    host: (scope.ludraHost as LudraHost | undefined) ?? null,
    audio: browserAudioEnvironment(scope),
    now: () => (performance ? performance.now() : Date.now()),
  };
}

/** The page's one bridge. */
export const bridge: Bridge = createBridge(pageEnvironment());
