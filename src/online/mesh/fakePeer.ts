// Stand-ins for the page's peer connections, media tracks and timers, so the
// mesh's negotiation runs in Node. The connection keeps the rules a browser
// enforces and a careless mesh breaks: the signalling state machine (an offer
// arriving while one's own is out is glare, and is refused and counted), no
// candidate before a remote description, candidates only for the current ICE
// credentials, new credentials only after an ICE restart, remote tracks only
// for directions both sides agreed to send, and bytes only along those.
// Every step is a microtask, so `settle()` runs the whole exchange to rest.
import type { MeshEnvironment, MeshTimers } from './types.ts';

type Direction = 'sendrecv' | 'sendonly' | 'recvonly' | 'inactive';
type Kind = 'audio' | 'video';

let serial = 0;

const sends = (d: Direction | null) => d === 'sendrecv' || d === 'sendonly';
const receives = (d: Direction | null) => d === 'sendrecv' || d === 'recvonly';

function reversed(d: Direction): Direction {
  return d === 'sendonly' ? 'recvonly' : d === 'recvonly' ? 'sendonly' : d;
}

function directionOf(send: boolean, receive: boolean): Direction {
  return send && receive ? 'sendrecv' : send ? 'sendonly' : receive ? 'recvonly' : 'inactive';
}

function domError(name: string, message: string): Error {
  const error = new Error(message);
  error.name = name;
  return error;
}

/** Runs every pending microtask (the fakes use nothing else). */
export function settle(): Promise<void> {
  return new Promise((resolve) => setImmediate(resolve));
}

export class FakeTrack {
  readonly id = `track-${++serial}`;
  enabled = true;
  readyState: 'live' | 'ended' = 'live';
  private readonly listeners: Array<() => void> = [];

  constructor(readonly kind: Kind) {}

  /** Stopping one's own track fires nothing, as in a browser. */
  stop(): void {
    this.readyState = 'ended';
  }

  addEventListener(type: string, listener: () => void): void {
    if (type === 'ended') this.listeners.push(listener);
  }

  removeEventListener(type: string, listener: () => void): void {
    const at = this.listeners.indexOf(listener);
    if (type === 'ended' && at >= 0) this.listeners.splice(at, 1);
  }

  /** The far end took the track away. */
  end(): void {
    this.readyState = 'ended';
    for (const listener of [...this.listeners]) listener();
  }
}

export class FakeStream {
  private readonly tracks: FakeTrack[];

  constructor(tracks: FakeTrack[] = []) {
    this.tracks = [...tracks];
  }

  getTracks(): FakeTrack[] {
    return [...this.tracks];
  }

  getAudioTracks(): FakeTrack[] {
    return this.tracks.filter((t) => t.kind === 'audio');
  }

  getVideoTracks(): FakeTrack[] {
    return this.tracks.filter((t) => t.kind === 'video');
  }

  addTrack(track: FakeTrack): void {
    if (!this.tracks.includes(track)) this.tracks.push(track);
  }

  removeTrack(track: FakeTrack): void {
    const at = this.tracks.indexOf(track);
    if (at >= 0) this.tracks.splice(at, 1);
  }
}

class FakeSender {
  track: FakeTrack | null = null;

  constructor(private readonly kind: Kind) {}

  async replaceTrack(track: FakeTrack | null): Promise<void> {
    await Promise.resolve();
    if (track && track.kind !== this.kind) throw new TypeError(`a ${track.kind} track on a ${this.kind} sender`);
    this.track = track;
  }
}

export class FakeTransceiver {
  currentDirection: Direction | null = null;
  readonly sender: FakeSender;
  readonly receiver: { track: FakeTrack };
  /** Whether the remote track has been announced with a track event. */
  announced = false;
  bytesSent = 0;
  bytesReceived = 0;

  constructor(
    readonly mid: string,
    kind: Kind,
    public direction: Direction,
  ) {
    this.sender = new FakeSender(kind);
    this.receiver = { track: new FakeTrack(kind) };
  }

  get kind(): Kind {
    return this.receiver.track.kind;
  }
}

interface Media {
  mid: string;
  kind: Kind;
  direction: Direction;
}

interface FakeSdp {
  ufrag: string;
  media: Media[];
}

interface Description {
  type: 'offer' | 'answer';
  sdp: string;
}

/** A description with the real ICE credentials line and the media as one JSON line. */
function write(sdp: FakeSdp): string {
  return `v=0\r\na=ice-ufrag:${sdp.ufrag}\r\na=x-media:${JSON.stringify(sdp.media)}\r\n`;
}

function parse(sdp: string): FakeSdp {
  const ufrag = /^a=ice-ufrag:(\S+)$/mu.exec(sdp)?.[1];
  const media = /^a=x-media:(.*)$/mu.exec(sdp)?.[1];
  if (!ufrag || !media) throw domError('OperationError', 'bad description');
  return { ufrag, media: JSON.parse(media) as Media[] };
}

export interface FakeCandidate {
  candidate: string;
  sdpMid: string;
  sdpMLineIndex: number;
  usernameFragment: string;
  toJSON(): { candidate: string; sdpMid: string; sdpMLineIndex: number; usernameFragment: string };
}

/** The wires between the fake connections: who can reach whom, and what happened. */
export class FakeNetwork {
  readonly connections: FakePeerConnection[] = [];
  /** ICE checks fail while this is set. */
  blocked = false;
  /** Offers that met an offer of the connection's own. */
  glare = 0;
  /** Calls that broke the signalling rules, by name. */
  readonly refusals: string[] = [];

  /** The constructor to hand one member's mesh; its connections are marked with `owner`. */
  peerConnectionClass(owner: number): MeshEnvironment['RTCPeerConnection'] {
    const network = this;
    class Bound extends FakePeerConnection {
      constructor(configuration: RTCConfiguration) {
        super(network, configuration, owner);
      }
    }
    return Bound as unknown as MeshEnvironment['RTCPeerConnection'];
  }

  /** Moves media for a while: bytes go along every send direction both ends agreed. */
  flow(bytes = 1000): void {
    for (const pc of this.connections) {
      const far = pc.counterpart();
      if (!far || pc.iceConnectionState !== 'connected') continue;
      for (const t of pc.transceivers) {
        const there = far.transceivers.find((x) => x.mid === t.mid);
        if (!there || !sends(t.currentDirection) || !receives(there.currentDirection) || !t.sender.track) continue;
        if (t.sender.track.readyState !== 'live') continue;
        t.bytesSent += bytes;
        there.bytesReceived += bytes;
      }
    }
  }

  /**
   * Settles the checks in progress: all fail on a blocked network; otherwise a
   * connection connects once the far end knows its credentials too, and so
   * does the far end (its checks answered, even without candidates of its own).
   */
  resolveIce(): void {
    for (const pc of this.connections) {
      if (pc.iceConnectionState !== 'checking') continue;
      if (this.blocked) {
        pc.setIce('failed');
        continue;
      }
      const far = pc.counterpart();
      if (!far) continue;
      pc.setIce('connected');
      if (far.signalingState === 'stable') far.setIce('connected');
    }
  }

  refuse(name: string, message: string): Error {
    this.refusals.push(`${name}: ${message}`);
    return domError(name, message);
  }
}

export class FakePeerConnection {
  signalingState: RTCSignalingState = 'stable';
  iceConnectionState: RTCIceConnectionState = 'new';
  connectionState: RTCPeerConnectionState = 'new';
  localDescription: Description | null = null;
  remoteDescription: Description | null = null;
  readonly transceivers: FakeTransceiver[] = [];
  readonly iceServers: RTCIceServer[];
  onicecandidate: ((event: { candidate: FakeCandidate | null }) => void) | null = null;
  ontrack: ((event: { track: FakeTrack; transceiver: FakeTransceiver }) => void) | null = null;
  oniceconnectionstatechange: (() => void) | null = null;
  onnegotiationneeded: (() => void) | null = null;
  /** ICE restarts asked for with restartIce(). */
  restarts = 0;

  localUfrag = `u${++serial}`;
  remoteUfrag: string | null = null;
  private restartPending = false;
  private chain: Promise<unknown> = Promise.resolve();
  private gatheredFor: string | null = null;
  private checkedFor: string | null = null;
  private readonly remoteCandidates = new Set<string>();

  constructor(
    private readonly network: FakeNetwork,
    configuration: RTCConfiguration,
    readonly owner: number,
  ) {
    this.iceServers = configuration.iceServers ?? [];
    network.connections.push(this);
  }

  /** The connection at the other end of the current ICE credentials. */
  counterpart(): FakePeerConnection | undefined {
    return this.network.connections.find(
      (pc) => pc !== this && pc.signalingState !== 'closed' && pc.localUfrag === this.remoteUfrag && pc.remoteUfrag === this.localUfrag,
    );
  }

  addTransceiver(kind: Kind, init: { direction?: Direction } = {}): FakeTransceiver {
    if (this.signalingState === 'closed') throw this.network.refuse('InvalidStateError', 'addTransceiver on a closed connection');
    const transceiver = new FakeTransceiver(String(this.transceivers.length), kind, init.direction ?? 'sendrecv');
    this.transceivers.push(transceiver);
    return transceiver;
  }

  getTransceivers(): FakeTransceiver[] {
    return [...this.transceivers];
  }

  createOffer(options: { iceRestart?: boolean } = {}): Promise<Description> {
    return this.enqueue(() => this.createOfferNow(options));
  }

  private async createOfferNow(options: { iceRestart?: boolean } = {}): Promise<Description> {
    this.open('createOffer');
    if (this.restartPending || options.iceRestart) {
      this.localUfrag = `u${++serial}`;
      this.restartPending = false;
    }
    const media = this.transceivers.map((t) => ({ mid: t.mid, kind: t.kind, direction: t.direction }));
    return { type: 'offer', sdp: write({ ufrag: this.localUfrag, media }) };
  }

  createAnswer(): Promise<Description> {
    return this.enqueue(() => this.createAnswerNow());
  }

  private async createAnswerNow(): Promise<Description> {
    this.open('createAnswer');
    if (this.signalingState !== 'have-remote-offer') {
      throw this.network.refuse('InvalidStateError', `createAnswer in ${this.signalingState}`);
    }
    const offer = parse(this.remoteDescription!.sdp);
    const media = offer.media.map((m) => {
      const local = this.transceivers.find((t) => t.mid === m.mid)!;
      return { mid: m.mid, kind: m.kind, direction: directionOf(sends(local.direction) && receives(m.direction), receives(local.direction) && sends(m.direction)) };
    });
    return { type: 'answer', sdp: write({ ufrag: this.localUfrag, media }) };
  }

  setLocalDescription(description: Description): Promise<void> {
    return this.enqueue(() => this.setLocalDescriptionNow(description));
  }

  private async setLocalDescriptionNow(description: Description): Promise<void> {
    this.open('setLocalDescription');
    const sdp = parse(description.sdp);
    if (description.type === 'offer') {
      if (this.signalingState !== 'stable' && this.signalingState !== 'have-local-offer') {
        throw this.network.refuse('InvalidStateError', `local offer in ${this.signalingState}`);
      }
      this.signalingState = 'have-local-offer';
    } else {
      if (this.signalingState !== 'have-remote-offer') {
        throw this.network.refuse('InvalidStateError', `local answer in ${this.signalingState}`);
      }
      for (const m of sdp.media) {
        const t = this.transceivers.find((x) => x.mid === m.mid);
        if (t) t.currentDirection = m.direction;
      }
      this.signalingState = 'stable';
    }
    this.localDescription = { type: description.type, sdp: description.sdp };
    this.gather(sdp.ufrag);
    this.checkIce();
  }

  setRemoteDescription(description: Description): Promise<void> {
    return this.enqueue(() => this.setRemoteDescriptionNow(description));
  }

  private async setRemoteDescriptionNow(description: Description): Promise<void> {
    this.open('setRemoteDescription');
    const sdp = parse(description.sdp);
    if (description.type === 'offer') {
      if (this.signalingState === 'have-local-offer') {
        this.network.glare++;
        throw this.network.refuse('InvalidStateError', 'remote offer while our own offer is out (glare)');
      }
      if (this.signalingState !== 'stable' && this.signalingState !== 'have-remote-offer') {
        throw this.network.refuse('InvalidStateError', `remote offer in ${this.signalingState}`);
      }
      // A remote ICE restart brings new credentials on this side too.
      if (this.remoteUfrag !== null && this.remoteUfrag !== sdp.ufrag) this.localUfrag = `u${++serial}`;
      for (const m of sdp.media) {
        if (!this.transceivers.some((t) => t.mid === m.mid)) this.transceivers.push(new FakeTransceiver(m.mid, m.kind, 'recvonly'));
      }
      this.signalingState = 'have-remote-offer';
    } else {
      if (this.signalingState !== 'have-local-offer') {
        throw this.network.refuse('InvalidStateError', `remote answer in ${this.signalingState}`);
      }
      for (const m of sdp.media) {
        const t = this.transceivers.find((x) => x.mid === m.mid);
        if (t) t.currentDirection = reversed(m.direction);
      }
      this.signalingState = 'stable';
    }
    if (this.remoteUfrag !== sdp.ufrag) this.remoteCandidates.clear();
    this.remoteUfrag = sdp.ufrag;
    this.remoteDescription = { type: description.type, sdp: description.sdp };
    // The far end may have been waiting for these credentials to finish its checks.
    void Promise.resolve().then(() => this.network.resolveIce());
    // Tracks are announced before the promise resolves, as browsers do.
    for (const m of sdp.media) {
      const t = this.transceivers.find((x) => x.mid === m.mid);
      if (t && sends(m.direction) && !t.announced) {
        t.announced = true;
        this.ontrack?.({ track: t.receiver.track, transceiver: t });
      }
    }
    this.checkIce();
  }

  addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    return this.enqueue(() => this.addIceCandidateNow(candidate));
  }

  private async addIceCandidateNow(candidate: RTCIceCandidateInit): Promise<void> {
    this.open('addIceCandidate');
    if (!this.remoteDescription) throw this.network.refuse('InvalidStateError', 'candidate before a remote description');
    if (!candidate.candidate) return;
    const ufrag = candidate.usernameFragment ?? / ufrag (\S+)/u.exec(candidate.candidate)?.[1];
    if (ufrag !== this.remoteUfrag) throw this.network.refuse('OperationError', `candidate for old credentials ${ufrag}`);
    this.remoteCandidates.add(ufrag);
    this.checkIce();
  }

  restartIce(): void {
    this.restarts++;
    this.restartPending = true;
    queueMicrotask(() => this.onnegotiationneeded?.());
  }

  async getStats(): Promise<Map<string, Record<string, unknown>>> {
    await Promise.resolve();
    const report = new Map<string, Record<string, unknown>>();
    for (const t of this.transceivers) {
      if (sends(t.currentDirection)) report.set(`out-${t.mid}`, { type: 'outbound-rtp', kind: t.kind, bytesSent: t.bytesSent });
      if (receives(t.currentDirection)) report.set(`in-${t.mid}`, { type: 'inbound-rtp', kind: t.kind, bytesReceived: t.bytesReceived });
    }
    return report;
  }

  close(): void {
    if (this.signalingState === 'closed') return;
    // Closing fires no events, as in a browser.
    this.signalingState = 'closed';
    this.iceConnectionState = 'closed';
    this.connectionState = 'closed';
    for (const t of this.transceivers) t.receiver.track.readyState = 'ended';
  }

  /** ICE gives up on the current credentials (a network that stopped passing packets). */
  failIce(): void {
    this.setIce('failed');
  }

  /** Like a browser, runs these operations one after another, each after the one before has settled. */
  private enqueue<T>(operation: () => Promise<T>): Promise<T> {
    const result = this.chain.then(operation);
    this.chain = result.catch(() => undefined);
    return result;
  }

  private open(call: string): void {
    if (this.signalingState === 'closed') throw this.network.refuse('InvalidStateError', `${call} on a closed connection`);
  }

  private gather(ufrag: string): void {
    if (this.gatheredFor === ufrag) return;
    this.gatheredFor = ufrag;
    const n = ++serial;
    const init = {
      candidate: `candidate:${n} 1 udp 2122260223 10.0.0.${n % 250} ${5000 + n} typ host ufrag ${ufrag}`,
      sdpMid: '0',
      sdpMLineIndex: 0,
      usernameFragment: ufrag,
    };
    void Promise.resolve().then(() => {
      if (this.signalingState === 'closed') return;
      this.onicecandidate?.({ candidate: { ...init, toJSON: () => ({ ...init }) } });
      this.onicecandidate?.({ candidate: null });
    });
  }

  private checkIce(): void {
    if (this.signalingState !== 'stable' || !this.localDescription || !this.remoteUfrag) return;
    if (!this.remoteCandidates.has(this.remoteUfrag)) return;
    const key = `${this.localUfrag}/${this.remoteUfrag}`;
    if (this.checkedFor === key) return;
    this.checkedFor = key;
    this.setIce('checking');
    void Promise.resolve().then(() => this.network.resolveIce());
  }

  setIce(state: RTCIceConnectionState): void {
    if (this.iceConnectionState === state) return;
    this.iceConnectionState = state;
    this.connectionState = state === 'checking' ? 'connecting' : state === 'completed' ? 'connected' : (state as RTCPeerConnectionState);
    this.oniceconnectionstatechange?.();
  }
}

/** Timers that run only when the test moves the clock. */
export class ManualTimers implements MeshTimers {
  now = 0;
  private next = 0;
  private readonly pending = new Map<number, { at: number; callback: () => void }>();

  setTimeout(callback: () => void, millis: number): unknown {
    const id = ++this.next;
    this.pending.set(id, { at: this.now + millis, callback });
    return id;
  }

  clearTimeout(handle: unknown): void {
    this.pending.delete(handle as number);
  }

  /** Moves the clock on, running each timer that falls due and letting its work settle. */
  async advance(millis: number): Promise<void> {
    const end = this.now + millis;
    for (;;) {
      const due = [...this.pending.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.pending.delete(due[0]);
      this.now = due[1].at;
      due[1].callback();
      await settle();
    }
    this.now = end;
  }
}
