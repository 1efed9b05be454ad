// The lesson mesh's records: what the room relays between members, what the
// mesh tells the lesson screen, and what the connection sheet reads.

export type SignalKind = 'offer' | 'answer' | 'ice' | 'bye';

/** One signalling message as the room poll delivers it. */
export interface RoomSignal {
  /** The sender's member id. */
  from: number;
  /** The sender's epoch when it sent the message. */
  fromEpoch: number;
  kind: SignalKind;
  payload: unknown;
}

/** Sends one signal through `room_signal`; resolves to whether the service took it. */
export type SignalSender = (to: number, kind: SignalKind, payload: unknown, toEpoch: number) => Promise<boolean>;

/** A member the mesh should hold a leg to. */
export interface MeshPeer {
  memberId: number;
  epoch: number;
}

export type LegState = 'connecting' | 'live' | 'failed';

/** What the lesson screen gets for each leg. */
export interface Voice {
  memberId: number;
  /** The media received from that member so far; the same object for the leg's whole life. */
  stream: MediaStream | null;
  state: LegState;
  /** The host muted that member: play its audio muted. */
  silenced: boolean;
}

/** The host's mute and turn rules as the room record states them. */
export interface AudioRules {
  /** The member who has the turn, or null when everyone may play. */
  solo: number | null;
  meId: number;
  amHost: boolean;
  /** The host muted this member. */
  mutedByHost: boolean;
  /** Every member the host muted. */
  silenced: readonly number[];
}

/** One transceiver of a leg on the connection sheet. */
export interface TransceiverReport {
  /** "audio", "video", or "?" when unknown. */
  kind: string;
  /** The negotiated direction (the wanted one before negotiation), or "?". */
  direction: string;
  sending: boolean;
  receiving: boolean;
  bytesSent: number;
  bytesReceived: number;
}

/** One leg on the connection sheet. */
export interface LegReport {
  memberId: number;
  state: LegState;
  /** This side makes the offer. */
  polite: boolean;
  /** The peer connection's state, or "?". */
  connectionState: string;
  /** The ICE connection state, or "?". */
  iceState: string;
  transceivers: TransceiverReport[];
}

/** The operations the lesson room drives. */
export interface LessonMesh {
  /** Keeps the microphone stream and sends its first audio track on every leg. */
  start(local: MediaStream): void;
  /** Sends this camera track, or none, on every leg. */
  setCamera(track: MediaStreamTrack | null): void;
  /** Brings the legs in line with the peer list. */
  setPeers(peers: readonly MeshPeer[]): void;
  /** Starts handling each signal, in order, without waiting for the one before. */
  receive(signals: readonly RoomSignal[]): void;
  /** Applies the host's mute and turn rules to the outgoing microphone. */
  setAudio(rules: AudioRules): void;
  /** A report per leg for the connection sheet. */
  diagnose(): Promise<LegReport[]>;
  /** Says goodbye to every peer and releases everything. */
  stop(): void;
}

/** What the mesh is built with. */
export interface MeshOptions {
  /** The caller's member id. */
  me: number;
  send: SignalSender;
  /** Receives the voices whenever the legs change. */
  voices: (voices: Voice[]) => void;
  iceServers: RTCIceServer[];
}

export interface MeshTimers {
  setTimeout(callback: () => void, millis: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The page facilities the mesh uses, passed in so tests can stand in for them. */
export interface MeshEnvironment {
  RTCPeerConnection: new (configuration: RTCConfiguration) => RTCPeerConnection;
  MediaStream: new (tracks?: MediaStreamTrack[]) => MediaStream;
  timers: MeshTimers;
}
