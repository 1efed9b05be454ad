// A lesson in Node for the mesh's tests: members with fake microphones, fake
// peer connections on one fake network, a manual clock, and a relay that
// plays the service's part (signals queued per addressee, handed over in one
// batch per poll, each stamped with the sender's epoch and sent through JSON).
import { FakeNetwork, FakeStream, FakeTrack, ManualTimers, settle, type FakePeerConnection } from './fakePeer.ts';
import { PeerMesh } from './mesh.ts';
import type { MeshEnvironment, MeshPeer, RoomSignal, SignalKind, Voice } from './types.ts';

export interface Relayed {
  to: number;
  toEpoch: number;
  signal: RoomSignal;
}

export interface Member {
  id: number;
  epoch: number;
  mesh: PeerMesh;
  mic: FakeStream;
  micTrack: FakeTrack;
  /** Every list of voices the mesh published, latest last. */
  published: Voice[][];
  /** What this member's mesh asked the relay to send, in order. */
  sent: Relayed[];
}

export class TestLesson {
  readonly network = new FakeNetwork();
  readonly clock = new ManualTimers();
  readonly members = new Map<number, Member>();
  /** Signals waiting for their addressee's next poll. */
  queue: Relayed[] = [];
  /** Decides the answer of `room_signal` for each signal; true by default. */
  accept: (item: Relayed) => boolean = () => true;

  /** The page facilities of one member's mesh. */
  env(owner: number): MeshEnvironment {
    return {
      RTCPeerConnection: this.network.peerConnectionClass(owner),
      MediaStream: FakeStream as unknown as MeshEnvironment['MediaStream'],
      timers: this.clock,
    };
  }

  /** A member joins (or joins afresh with a new epoch) and starts its mesh with its microphone. */
  join(id: number, epoch = 1): Member {
    const micTrack = new FakeTrack('audio');
    const mic = new FakeStream([micTrack]);
    const member: Member = { id, epoch, mesh: undefined as unknown as PeerMesh, mic, micTrack, published: [], sent: [] };
    member.mesh = new PeerMesh(
      {
        me: id,
        iceServers: [{ urls: 'stun:stun.example.test:3478' }],
        voices: (voices) => member.published.push(voices),
        send: async (to: number, kind: SignalKind, payload: unknown, toEpoch: number) => {
          // The service keeps JSON, nothing else.
          const signal: RoomSignal = { from: id, fromEpoch: member.epoch, kind, payload: JSON.parse(JSON.stringify(payload)) };
          const item = { to, toEpoch, signal };
          member.sent.push(item);
          if (!this.accept(item)) return false;
          this.queue.push(item);
          return true;
        },
      },
      this.env(id),
    );
    member.mesh.start(mic as unknown as MediaStream);
    this.members.set(id, member);
    return member;
  }

  member(id: number): Member {
    const member = this.members.get(id);
    if (!member) throw new Error(`no member ${id}`);
    return member;
  }

  /** Every member's peer list: everyone else, with their current epochs. */
  setPeers(): void {
    const peers: MeshPeer[] = [...this.members.values()].map((m) => ({ memberId: m.id, epoch: m.epoch }));
    for (const member of this.members.values()) member.mesh.setPeers(peers);
  }

  /**
   * One poll for every member: each gets its queued signals in one batch.
   * `arrange` may reorder or drop a batch before it is handed over.
   */
  async poll(arrange: (to: number, batch: RoomSignal[]) => RoomSignal[] = (_, batch) => batch): Promise<void> {
    await settle();
    const queue = this.queue;
    this.queue = [];
    for (const member of this.members.values()) {
      const batch = queue.filter((item) => item.to === member.id).map((item) => item.signal);
      if (batch.length) member.mesh.receive(arrange(member.id, batch));
    }
    await settle();
  }

  /** Polls until nothing is left to deliver. */
  async run(arrange?: (to: number, batch: RoomSignal[]) => RoomSignal[]): Promise<void> {
    for (let round = 0; round < 20; round++) {
      await this.poll(arrange);
      if (this.queue.length === 0) return;
    }
    throw new Error('the signalling never came to rest');
  }

  /** The latest voices a member's mesh published. */
  voices(id: number): Voice[] {
    return this.member(id).published.at(-1) ?? [];
  }

  state(id: number, of: number): string | undefined {
    return this.voices(id).find((v) => v.memberId === of)?.state;
  }

  /** The signals one member sent to another, by kind. */
  sentBy(from: number, kind: SignalKind, to?: number): Relayed[] {
    return this.member(from).sent.filter((item) => item.signal.kind === kind && (to === undefined || item.to === to));
  }

  /** A member's connections still open, oldest first, for looking under the mesh. */
  connections(owner: number): FakePeerConnection[] {
    return this.network.connections.filter((pc) => pc.owner === owner && pc.signalingState !== 'closed');
  }

  /** A member's open connection that is negotiated with another member's. */
  link(owner: number, to: number): FakePeerConnection | undefined {
    return this.connections(owner).find((pc) => pc.counterpart()?.owner === to);
  }

  /** The track a member's leg to another sends as audio, or null. */
  outgoingAudio(owner: number, to: number): FakeTrack | null | undefined {
    return this.link(owner, to)?.transceivers.find((t) => t.kind === 'audio')?.sender.track;
  }
}
