// The lesson's peer mesh for the lesson room screen.
import { PeerMesh } from './mesh.ts';
import { NullMesh } from './nullMesh.ts';
import type { LessonMesh, MeshEnvironment, MeshOptions } from './types.ts';

export { microphoneWithheld } from './audioRules.ts';
export { PeerMesh, WATCHDOG_MS } from './mesh.ts';
export { NullMesh } from './nullMesh.ts';
export * from './types.ts';

/** The mesh's public STUN server, a build setting (VITE_LUDRA_STUN); the mesh expects one on port 3478. */
export const STUN_SERVER: string =
  (import.meta.env?.VITE_LUDRA_STUN as string | undefined) || 'stun:stun.cloudflare.com:3478';
export const ICE_SERVERS: RTCIceServer[] = [{ urls: STUN_SERVER }];

/** The parts of the page the availability check looks at. */
export interface WebRtcScope {
  isSecureContext?: boolean;
  RTCPeerConnection?: unknown;
  navigator?: { mediaDevices?: { getUserMedia?: unknown } };
}

/** A secure page with peer connections and camera and microphone capture. */
export function webRtcAvailable(scope: WebRtcScope = globalThis as WebRtcScope): boolean {
  return (
    scope.isSecureContext === true &&
    typeof scope.RTCPeerConnection === 'function' &&
    typeof scope.navigator?.mediaDevices?.getUserMedia === 'function'
  );
}

/** The page's own facilities, or null where it cannot do WebRTC. */
export function pageEnvironment(scope: WebRtcScope = globalThis as WebRtcScope): MeshEnvironment | null {
  if (!webRtcAvailable(scope)) return null;
  const page = scope as typeof globalThis;
  return {
    RTCPeerConnection: page.RTCPeerConnection,
    MediaStream: page.MediaStream,
    timers: {
      setTimeout: (callback, millis) => page.setTimeout(callback, millis),
      clearTimeout: (handle) => page.clearTimeout(handle as number),
    },
  };
}

/** The lesson's mesh: a real one where the page can do WebRTC, otherwise one that does nothing. */
export function createLessonMesh(options: MeshOptions, env: MeshEnvironment | null = pageEnvironment()): LessonMesh {
  return env ? new PeerMesh(options, env) : new NullMesh();
}
