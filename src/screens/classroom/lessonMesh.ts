// The lesson screen's view of the peer mesh: the operations it drives and the
// reports it reads. The screen depends only on this shape; the page's mesh is
// made by `pageMeshFactory`, and tests hand in one of their own.
import { createLessonMesh, ICE_SERVERS, webRtcAvailable } from '../../online/mesh/index.ts';
import type { AudioRules, PeerRef, RoomSignal, SignalKind } from '../../online/rooms.ts';

export type LegState = 'connecting' | 'live' | 'failed';

/** What the mesh publishes for each leg. */
export interface MeshVoice {
  memberId: number;
  stream: MediaStream | null;
  state: LegState;
  silenced: boolean;
}

export interface MeshTransceiver {
  kind: string;
  direction: string;
  bytesSent: number;
  bytesReceived: number;
}

export interface MeshLeg {
  memberId: number;
  state: LegState;
  transceivers: readonly MeshTransceiver[];
}

export interface LessonMesh {
  start(local: MediaStream): void;
  setCamera(track: MediaStreamTrack | null): void;
  setPeers(peers: readonly PeerRef[]): void;
  receive(signals: readonly RoomSignal[]): void;
  setAudio(rules: AudioRules): void;
  diagnose(): Promise<readonly MeshLeg[]>;
  stop(): void;
}

export interface MeshInit {
  me: number;
  send: (to: number, kind: SignalKind, payload: unknown, toEpoch: number) => Promise<boolean>;
  voices: (voices: MeshVoice[]) => void;
}

export interface MeshFactory {
  /** False where the page cannot carry live audio and video. */
  available(): boolean;
  create(init: MeshInit): LessonMesh;
}

export const pageMeshFactory: MeshFactory = {
  available: () => webRtcAvailable(),
  create: (init) => createLessonMesh({ ...init, iceServers: ICE_SERVERS }),
};
