// The lesson's peer mesh: one WebRTC connection (a leg) to each other member
// that has a voice, negotiated through signals the room relays. The member
// with the smaller id always makes the offer, so two offers never cross.
// Recovery is deliberately small: one resend of a lost offer, one ICE restart.
import { microphoneWithheld } from './audioRules.ts';
import { reportLeg } from './diagnose.ts';
import type {
  AudioRules,
  LegReport,
  LegState,
  LessonMesh,
  MeshEnvironment,
  MeshOptions,
  MeshPeer,
  RoomSignal,
  SignalKind,
  Voice,
} from './types.ts';

/** How long a leg may stay short of live before the watchdog acts. */
export const WATCHDOG_MS = 15_000;

/** The mesh's state for one other member. */
interface PeerLeg {
  memberId: number;
  connection: RTCPeerConnection;
  /** The remote member's epoch. */
  epoch: number;
  stream: MediaStream | null;
  state: LegState;
  audioSender: RTCRtpSender | null;
  videoSender: RTCRtpSender | null;
  /** ICE candidates that came before the remote description. */
  early: RTCIceCandidateInit[];
  /** The one ICE restart has been done. */
  retried: boolean;
  /** This side makes the offer. */
  polite: boolean;
  /** The offer has been sent a second time. */
  resent: boolean;
  watchdog: unknown;
  /** The local offer as sent, kept for the watchdog's resend. */
  offer: { type: 'offer'; sdp: string } | null;
}

function candidateOf(payload: unknown): RTCIceCandidateInit | null {
  if (!payload || typeof payload !== 'object') return null;
  const candidate = (payload as { candidate?: unknown }).candidate;
  return typeof candidate === 'string' && candidate !== '' ? (payload as RTCIceCandidateInit) : null;
}

/** Whether a candidate is for the credentials of this description (when either leaves it open, it is). */
function belongsTo(candidate: RTCIceCandidateInit, sdp: string): boolean {
  if (!candidate.usernameFragment) return true;
  const ufrags = [...sdp.matchAll(/^a=ice-ufrag:(\S+)/gmu)].map((m) => m[1]);
  return ufrags.length === 0 || ufrags.includes(candidate.usernameFragment);
}

function sdpOf(payload: unknown, type: 'offer' | 'answer'): string | null {
  if (!payload || typeof payload !== 'object') return null;
  const record = payload as { type?: unknown; sdp?: unknown };
  return record.type === type && typeof record.sdp === 'string' ? record.sdp : null;
}

export class PeerMesh implements LessonMesh {
  private readonly legs = new Map<number, PeerLeg>();
  private local: MediaStream | null = null;
  private camera: MediaStreamTrack | null = null;
  private withheld = false;
  private silenced = new Set<number>();
  private stopped = false;

  constructor(
    private readonly options: MeshOptions,
    private readonly env: MeshEnvironment,
  ) {}

  start(local: MediaStream): void {
    if (this.stopped) return;
    this.local = local;
    for (const leg of this.legs.values()) this.attachAudio(leg);
  }

  setCamera(track: MediaStreamTrack | null): void {
    if (this.stopped) return;
    this.camera = track;
    for (const leg of this.legs.values()) this.attachVideo(leg);
  }

  setPeers(peers: readonly MeshPeer[]): void {
    if (this.stopped) return;
    const wanted = new Map<number, number>();
    for (const peer of peers) if (peer.memberId !== this.options.me) wanted.set(peer.memberId, peer.epoch);
    for (const leg of [...this.legs.values()]) {
      if (wanted.get(leg.memberId) !== leg.epoch) this.closeLeg(leg);
    }
    for (const [memberId, epoch] of wanted) {
      if (this.legs.has(memberId)) continue;
      try {
        this.openLeg(memberId, epoch, this.options.me < memberId);
      } catch {
        // The page would not make a connection (a bad ICE server list): no leg, and the lesson goes on.
      }
    }
    this.publish();
  }

  receive(signals: readonly RoomSignal[]): void {
    // Started in order; none waits for the one before, so a candidate can overtake its offer.
    for (const signal of signals) void this.handle(signal);
  }

  setAudio(rules: AudioRules): void {
    if (this.stopped) return;
    this.withheld = microphoneWithheld(rules);
    for (const leg of this.legs.values()) this.attachAudio(leg);
    const silenced = new Set(rules.silenced);
    const changed = silenced.size !== this.silenced.size || [...silenced].some((id) => !this.silenced.has(id));
    this.silenced = silenced;
    if (changed) this.publish();
  }

  diagnose(): Promise<LegReport[]> {
    return Promise.all(
      [...this.legs.values()].map((leg) => reportLeg(leg.memberId, leg.state, leg.polite, leg.connection)),
    );
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    for (const leg of [...this.legs.values()]) {
      this.sendQuietly(leg, 'bye', {});
      this.closeLeg(leg);
    }
    for (const track of this.local?.getTracks() ?? []) track.stop();
    this.camera?.stop();
    this.local = null;
    this.camera = null;
    this.options.voices([]);
  }

  // ── legs ──

  private openLeg(memberId: number, epoch: number, polite: boolean): PeerLeg {
    const connection = new this.env.RTCPeerConnection({ iceServers: this.options.iceServers });
    const leg: PeerLeg = {
      memberId,
      connection,
      epoch,
      stream: null,
      state: 'connecting',
      audioSender: null,
      videoSender: null,
      early: [],
      retried: false,
      polite,
      resent: false,
      watchdog: null,
      offer: null,
    };
    this.legs.set(memberId, leg);
    this.startWatchdog(leg);
    if (polite) {
      leg.audioSender = connection.addTransceiver('audio', { direction: 'sendrecv' }).sender;
      leg.videoSender = connection.addTransceiver('video', { direction: 'sendrecv' }).sender;
      this.attachAudio(leg);
      this.attachVideo(leg);
    }
    connection.ontrack = (event) => {
      if (this.current(leg)) this.remoteTrack(leg, event.track);
    };
    connection.onicecandidate = (event) => {
      if (!this.current(leg)) return;
      const candidate = event.candidate;
      this.sendQuietly(leg, 'ice', candidate && candidate.candidate ? candidate.toJSON() : { candidate: '' });
    };
    connection.oniceconnectionstatechange = () => {
      if (this.current(leg)) this.iceChanged(leg);
    };
    if (polite) void this.offer(leg);
    return leg;
  }

  private closeLeg(leg: PeerLeg): void {
    this.stopWatchdog(leg);
    if (this.legs.get(leg.memberId) === leg) this.legs.delete(leg.memberId);
    const connection = leg.connection;
    connection.ontrack = null;
    connection.onicecandidate = null;
    connection.oniceconnectionstatechange = null;
    try {
      connection.close();
    } catch {
      // Already closed.
    }
  }

  /** The leg is still the mesh's leg to its member, and the mesh runs. */
  private current(leg: PeerLeg): boolean {
    return !this.stopped && this.legs.get(leg.memberId) === leg;
  }

  private setState(leg: PeerLeg, state: LegState): void {
    leg.state = state;
    if (state === 'live') this.stopWatchdog(leg);
    this.publish();
  }

  private publish(): void {
    if (this.stopped) return;
    const voices: Voice[] = [...this.legs.values()].map((leg) => ({
      memberId: leg.memberId,
      stream: leg.stream,
      state: leg.state,
      silenced: this.silenced.has(leg.memberId),
    }));
    this.options.voices(voices);
  }

  private remoteTrack(leg: PeerLeg, track: MediaStreamTrack): void {
    const stream = (leg.stream ??= new this.env.MediaStream());
    for (const old of stream.getTracks()) if (old.id === track.id) stream.removeTrack(old);
    stream.addTrack(track);
    track.addEventListener('ended', () => {
      if (!this.current(leg) || leg.stream !== stream) return;
      stream.removeTrack(track);
      this.publish();
    });
    this.setState(leg, 'live');
  }

  private iceChanged(leg: PeerLeg): void {
    const ice = leg.connection.iceConnectionState;
    if (ice === 'connected' || ice === 'completed') {
      this.setState(leg, 'live');
    } else if (ice === 'failed') {
      if (leg.retried) {
        this.setState(leg, 'failed');
        return;
      }
      leg.retried = true;
      // Back to connecting, so the restarted watchdog judges the restart.
      this.setState(leg, 'connecting');
      this.startWatchdog(leg);
      leg.connection.restartIce();
      // New ICE credentials only travel in a new offer, and only the offering side makes offers.
      if (leg.polite) void this.offer(leg);
    }
  }

  // ── outgoing media ──

  private outgoingAudio(): MediaStreamTrack | null {
    if (this.withheld) return null;
    return this.local?.getAudioTracks()[0] ?? null;
  }

  private attachAudio(leg: PeerLeg): void {
    this.replaceTrack(leg.audioSender, this.outgoingAudio());
  }

  private attachVideo(leg: PeerLeg): void {
    this.replaceTrack(leg.videoSender, this.camera);
  }

  private replaceTrack(sender: RTCRtpSender | null, track: MediaStreamTrack | null): void {
    // The rules are applied after every poll; leave a sender that already carries the right track alone.
    if (!sender || sender.track === track) return;
    sender.replaceTrack(track).catch(() => {
      // A closed connection refuses; nothing is sent on it anyway.
    });
  }

  // ── negotiation ──

  private async offer(leg: PeerLeg): Promise<void> {
    try {
      const offer = await leg.connection.createOffer();
      if (!this.current(leg)) return;
      await leg.connection.setLocalDescription(offer);
      if (!this.current(leg)) return;
      leg.offer = { type: 'offer', sdp: offer.sdp ?? '' };
      const sent = await this.options.send(leg.memberId, 'offer', leg.offer, leg.epoch);
      // Not retried here: the watchdog's single resend covers a lost offer.
      if (!sent && this.current(leg)) this.setState(leg, 'failed');
    } catch {
      if (this.current(leg)) this.setState(leg, 'failed');
    }
  }

  private async handle(signal: RoomSignal): Promise<void> {
    try {
      if (this.stopped || signal.from === this.options.me) return;
      let leg = this.legs.get(signal.from);
      const fromEpoch = signal.fromEpoch ?? 1;
      if (!leg) {
        if (signal.kind === 'bye') return;
        leg = this.openLeg(signal.from, fromEpoch, false);
        this.publish();
      }
      if (fromEpoch !== leg.epoch) return;
      switch (signal.kind) {
        case 'offer':
          return await this.takeOffer(leg, signal.payload);
        case 'answer':
          return await this.takeAnswer(leg, signal.payload);
        case 'ice':
          return await this.takeCandidate(leg, signal.payload);
        case 'bye':
          this.closeLeg(leg);
          this.publish();
          return;
      }
    } catch {
      // A signal that cannot be applied is dropped.
    }
  }

  private async takeOffer(leg: PeerLeg, payload: unknown): Promise<void> {
    const sdp = sdpOf(payload, 'offer');
    if (sdp === null) return;
    const connection = leg.connection;
    await connection.setRemoteDescription({ type: 'offer', sdp });
    if (!this.current(leg)) return;
    await this.addEarly(leg);
    if (!this.current(leg)) return;
    let audio: RTCRtpTransceiver | undefined;
    let video: RTCRtpTransceiver | undefined;
    for (const transceiver of connection.getTransceivers()) {
      const kind = transceiver.receiver.track?.kind;
      if (kind === 'audio' && !audio) audio = transceiver;
      if (kind === 'video' && !video) video = transceiver;
    }
    for (const transceiver of [audio, video]) if (transceiver) transceiver.direction = 'sendrecv';
    leg.audioSender = audio?.sender ?? null;
    leg.videoSender = video?.sender ?? null;
    this.attachAudio(leg);
    this.attachVideo(leg);
    const answer = await connection.createAnswer();
    if (!this.current(leg)) return;
    await connection.setLocalDescription(answer);
    if (!this.current(leg)) return;
    await this.options.send(leg.memberId, 'answer', { type: 'answer', sdp: answer.sdp ?? '' }, leg.epoch);
  }

  private async takeAnswer(leg: PeerLeg, payload: unknown): Promise<void> {
    const sdp = sdpOf(payload, 'answer');
    // A second answer (to the resent offer) finds the connection stable and is dropped.
    if (sdp === null || leg.connection.signalingState !== 'have-local-offer') return;
    await leg.connection.setRemoteDescription({ type: 'answer', sdp });
    if (this.current(leg)) await this.addEarly(leg);
  }

  private async takeCandidate(leg: PeerLeg, payload: unknown): Promise<void> {
    const candidate = candidateOf(payload);
    if (!candidate) return;
    const remote = leg.connection.remoteDescription;
    // A candidate of an ICE restart can overtake the offer that brings its credentials: it waits like any early one.
    if (remote && belongsTo(candidate, remote.sdp)) await leg.connection.addIceCandidate(candidate);
    else leg.early.push(candidate);
  }

  private async addEarly(leg: PeerLeg): Promise<void> {
    const early = leg.early;
    leg.early = [];
    for (const candidate of early) {
      try {
        await leg.connection.addIceCandidate(candidate);
      } catch {
        // One bad candidate does not spoil the others.
      }
    }
  }

  private sendQuietly(leg: PeerLeg, kind: SignalKind, payload: unknown): void {
    // A failed signal is not retried: ICE copes with a lost candidate, and a bye is a courtesy.
    try {
      this.options.send(leg.memberId, kind, payload, leg.epoch).catch(() => false);
    } catch {
      // A sender that throws at once is as good as a failed one.
    }
  }

  // ── watchdog ──

  private startWatchdog(leg: PeerLeg): void {
    this.stopWatchdog(leg);
    leg.watchdog = this.env.timers.setTimeout(() => {
      leg.watchdog = null;
      if (this.current(leg)) this.watchdogFired(leg);
    }, WATCHDOG_MS);
  }

  private stopWatchdog(leg: PeerLeg): void {
    if (leg.watchdog === null) return;
    this.env.timers.clearTimeout(leg.watchdog);
    leg.watchdog = null;
  }

  private watchdogFired(leg: PeerLeg): void {
    if (leg.state === 'live') return;
    if (leg.polite && !leg.connection.remoteDescription && !leg.resent && leg.offer) {
      leg.resent = true;
      this.sendQuietly(leg, 'offer', leg.offer);
      this.startWatchdog(leg);
      return;
    }
    this.setState(leg, 'failed');
  }
}
