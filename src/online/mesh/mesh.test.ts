import { describe, expect, it } from 'vitest';
import { microphoneWithheld } from './audioRules.ts';
import { FakeStream, FakeTrack, settle } from './fakePeer.ts';
import { NullMesh, createLessonMesh, webRtcAvailable } from './index.ts';
import { WATCHDOG_MS } from './mesh.ts';
import { TestLesson } from './testLesson.ts';
import type { AudioRules, RoomSignal } from './types.ts';

/** Two members, 3 and 7, who know of each other. */
function pair(): TestLesson {
  const lesson = new TestLesson();
  lesson.join(3);
  lesson.join(7);
  lesson.setPeers();
  return lesson;
}

const ufragOf = (payload: unknown) => /a=ice-ufrag:(\S+)/u.exec((payload as { sdp: string }).sdp)?.[1];

describe('negotiating a leg', () => {
  it('has the smaller id offer and the larger answer, with no glare, to live voices both ways', async () => {
    const lesson = pair();
    await lesson.run();

    expect(lesson.sentBy(3, 'offer')).toHaveLength(1);
    expect(lesson.sentBy(7, 'offer')).toHaveLength(0);
    expect(lesson.sentBy(7, 'answer')).toHaveLength(1);
    expect(lesson.sentBy(3, 'offer')[0]).toMatchObject({ to: 7, toEpoch: 1, signal: { payload: { type: 'offer' } } });
    expect(lesson.sentBy(7, 'answer')[0]).toMatchObject({ to: 3, toEpoch: 1, signal: { payload: { type: 'answer' } } });
    // Candidates go as their JSON form, and the end of candidates as an empty one.
    for (const from of [3, 7]) {
      const ice = lesson.sentBy(from, 'ice').map((item) => item.signal.payload as { candidate: string });
      expect(ice.at(-1)).toEqual({ candidate: '' });
      expect(ice[0]).toMatchObject({ candidate: expect.stringMatching(/^candidate:/u), sdpMid: '0', sdpMLineIndex: 0 });
    }
    expect(lesson.network.glare).toBe(0);
    expect(lesson.network.refusals).toEqual([]);

    for (const [me, other] of [[3, 7], [7, 3]]) {
      expect(lesson.voices(me)).toEqual([{ memberId: other, stream: expect.anything(), state: 'live', silenced: false }]);
      // The far end's microphone is sent, and both kinds arrive in one stream.
      expect(lesson.outgoingAudio(other, me)).toBe(lesson.member(other).micTrack);
      const stream = lesson.voices(me)[0].stream as unknown as FakeStream;
      expect(stream.getTracks().map((t) => t.kind).sort()).toEqual(['audio', 'video']);
      expect(lesson.link(me, other)?.iceServers).toEqual([{ urls: 'stun:stun.example.test:3478' }]);
    }
  });

  it('refuses an offer that crosses its own (the fake catches glare), and the leg still comes up', async () => {
    const lesson = pair();
    await settle();
    // A stray offer from 7 reaches 3 while 3's own offer is out.
    const stray = JSON.parse(JSON.stringify(lesson.sentBy(3, 'offer')[0].signal.payload));
    lesson.member(3).mesh.receive([{ from: 7, fromEpoch: 1, kind: 'offer', payload: stray }]);
    await settle();
    expect(lesson.network.glare).toBe(1);
    await lesson.run();
    expect(lesson.state(3, 7)).toBe('live');
    expect(lesson.state(7, 3)).toBe('live');
  });

  it('keeps candidates that come before the offer and adds them once it is applied, skipping a bad one', async () => {
    const lesson = pair();
    let reordered = false;
    await lesson.run((to, batch) => {
      if (to !== 7 || !batch.some((s) => s.kind === 'offer')) return batch;
      reordered = true;
      // Candidates first, one of them for credentials nobody uses.
      const bad: RoomSignal = { from: 3, fromEpoch: 1, kind: 'ice', payload: { candidate: 'candidate:9 1 udp 1 10.9.9.9 9 typ host ufrag nobody', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'nobody' } };
      return [bad, ...batch.filter((s) => s.kind === 'ice'), ...batch.filter((s) => s.kind !== 'ice')];
    });
    expect(reordered).toBe(true);
    // None was handed to the connection before its remote description.
    expect(lesson.network.refusals.filter((r) => r.includes('before a remote description'))).toEqual([]);
    expect(lesson.network.refusals.filter((r) => r.includes('nobody'))).toHaveLength(1);
    expect(lesson.link(7, 3)?.iceConnectionState).toBe('connected');
    expect(lesson.state(7, 3)).toBe('live');
  });

  it('ignores candidates that came after the answer but before it for the answering side too', async () => {
    // The answerer's candidates overtake its answer on their way to the offerer.
    const lesson = pair();
    await lesson.run((to, batch) => (to === 3 ? [...batch.filter((s) => s.kind === 'ice'), ...batch.filter((s) => s.kind !== 'ice')] : batch));
    expect(lesson.network.refusals).toEqual([]);
    expect(lesson.link(3, 7)?.iceConnectionState).toBe('connected');
  });
});

describe('recovery', () => {
  it('resends the same offer once after 15 s when it was lost, and then connects', async () => {
    const lesson = pair();
    let dropped = 0;
    await lesson.run((to, batch) => batch.filter((s) => !(s.kind === 'offer' && dropped++ === 0)));
    expect(lesson.state(3, 7)).toBe('connecting');
    // The answering side gives up on its own watchdog, as nothing reached it.
    await lesson.clock.advance(WATCHDOG_MS - 1);
    expect(lesson.sentBy(3, 'offer')).toHaveLength(1);
    await lesson.clock.advance(1);
    const offers = lesson.sentBy(3, 'offer');
    expect(offers).toHaveLength(2);
    expect(offers[1].signal.payload).toEqual(offers[0].signal.payload);
    expect(lesson.state(7, 3)).toBe('failed');
    await lesson.run();
    expect(lesson.state(3, 7)).toBe('live');
    expect(lesson.state(7, 3)).toBe('live');
    // No third offer, and a live leg is left alone by the watchdog.
    await lesson.clock.advance(3 * WATCHDOG_MS);
    expect(lesson.sentBy(3, 'offer')).toHaveLength(2);
    expect(lesson.state(3, 7)).toBe('live');
  });

  it('drops the second answer when the first offer was only slow and both were answered', async () => {
    const lesson = pair();
    let slow: RoomSignal | undefined;
    await lesson.run((_, batch) => batch.filter((s) => s.kind !== 'offer' || slow !== undefined || ((slow = s), false)));
    await lesson.clock.advance(WATCHDOG_MS);
    lesson.member(7).mesh.receive([slow!]);
    await lesson.run();
    expect(lesson.sentBy(7, 'answer')).toHaveLength(2);
    expect(lesson.network.refusals).toEqual([]);
    expect([lesson.state(3, 7), lesson.state(7, 3)]).toEqual(['live', 'live']);
  });

  it('fails the offering side 15 s after the resend when that offer is lost too', async () => {
    const lesson = pair();
    const noOffers = (_: number, batch: RoomSignal[]) => batch.filter((s) => s.kind !== 'offer');
    await lesson.run(noOffers);
    await lesson.clock.advance(WATCHDOG_MS);
    await lesson.run(noOffers);
    expect(lesson.state(3, 7)).toBe('connecting');
    await lesson.clock.advance(WATCHDOG_MS);
    expect(lesson.state(3, 7)).toBe('failed');
    expect(lesson.sentBy(3, 'offer')).toHaveLength(2);
  });

  it('marks the leg failed when the service refuses the offer, and lets the watchdog resend it', async () => {
    const lesson = pair();
    let refused = false;
    lesson.accept = (item) => !(item.signal.kind === 'offer' && !refused && (refused = true));
    await lesson.run();
    expect(lesson.state(3, 7)).toBe('failed');
    await lesson.clock.advance(WATCHDOG_MS);
    await lesson.run();
    expect(lesson.state(3, 7)).toBe('live');
  });

  it.each([
    { network: 'still blocked after the restart', unblock: false, final: 'failed' },
    { network: 'back after the restart', unblock: true, final: 'live' },
  ])('restarts ICE once when the connection fails, with the network $network', async ({ unblock, final }) => {
    const lesson = pair();
    lesson.network.blocked = true;
    await lesson.poll(); // the offer and candidates reach 7
    await lesson.poll(); // the answer and candidates reach 3; ICE fails on both sides
    expect(lesson.connections(3).map((pc) => pc.restarts)).toEqual([1]);
    expect(lesson.state(3, 7)).toBe('connecting');
    lesson.network.blocked = !unblock;
    await lesson.run();

    const offers = lesson.sentBy(3, 'offer');
    expect(offers).toHaveLength(2);
    // The restart carries new credentials; the answering side never offers.
    expect(ufragOf(offers[1].signal.payload)).not.toBe(ufragOf(offers[0].signal.payload));
    expect(lesson.sentBy(7, 'offer')).toHaveLength(0);
    for (const [me, other] of [[3, 7], [7, 3]]) {
      expect(lesson.state(me, other)).toBe(final);
      expect(lesson.connections(me)[0].restarts).toBe(1);
    }
    expect(lesson.network.glare).toBe(0);
  });

  it('fails a leg whose restarted ICE neither connects nor fails within 15 s', async () => {
    const lesson = pair();
    await lesson.run();
    lesson.link(7, 3)!.failIce();
    expect(lesson.state(7, 3)).toBe('connecting');
    await lesson.clock.advance(WATCHDOG_MS);
    expect(lesson.state(7, 3)).toBe('failed');
  });
});

describe('epochs and goodbyes', () => {
  it('rebuilds the leg of a member who joined afresh and ignores signals of its old epoch', async () => {
    const lesson = pair();
    await lesson.run();
    const oldLink = lesson.link(3, 7)!;
    const oldAnswer = lesson.sentBy(7, 'answer')[0].signal;

    lesson.join(7, 2); // 7's page came back; its old connections are gone with it
    lesson.setPeers();
    expect(oldLink.signalingState).toBe('closed');
    await settle();
    // Left-overs of 7's first visit arrive before the new answer: an answer and a goodbye.
    lesson.member(3).mesh.receive([oldAnswer, { from: 7, fromEpoch: 1, kind: 'bye', payload: {} }]);
    await settle();
    expect(lesson.voices(3)).toHaveLength(1);
    expect(lesson.connections(3)).toHaveLength(1);
    expect(lesson.connections(3)[0].signalingState).toBe('have-local-offer');

    await lesson.run();
    expect(lesson.sentBy(3, 'offer', 7).map((o) => o.toEpoch)).toEqual([1, 2]);
    expect(lesson.state(3, 7)).toBe('live');
    expect(lesson.state(7, 3)).toBe('live');
    expect(lesson.link(3, 7)).not.toBe(oldLink);
  });

  it('opens an answering leg for a signal from a member it has none for, but not for a goodbye', async () => {
    const lesson = new TestLesson();
    const three = lesson.join(3);
    const seven = lesson.join(7);
    three.mesh.setPeers([{ memberId: 7, epoch: 1 }]);
    // 7 has not seen 3 in a peer list yet.
    seven.mesh.receive([{ from: 9, fromEpoch: 1, kind: 'bye', payload: {} }]);
    await settle();
    expect(seven.published).toEqual([]);
    await lesson.run();
    expect(lesson.voices(7)).toEqual([expect.objectContaining({ memberId: 3, state: 'live' })]);
    expect(lesson.sentBy(7, 'offer')).toHaveLength(0);
  });

  it('says goodbye on stop: the far side forgets the leg, and everything local is released', async () => {
    const lesson = pair();
    await lesson.run();
    const seven = lesson.member(7);
    const camera = new FakeTrack('video');
    seven.mesh.setCamera(camera as unknown as MediaStreamTrack);
    seven.mesh.stop();
    expect(lesson.sentBy(7, 'bye')).toEqual([{ to: 3, toEpoch: 1, signal: { from: 7, fromEpoch: 1, kind: 'bye', payload: {} } }]);
    expect(lesson.connections(7)).toEqual([]);
    expect(seven.micTrack.readyState).toBe('ended');
    expect(camera.readyState).toBe('ended');
    expect(lesson.voices(7)).toEqual([]);

    await lesson.run();
    expect(lesson.voices(3)).toEqual([]);
    expect(lesson.connections(3)).toEqual([]);
    // A stopped mesh takes no more signals or peers.
    seven.mesh.setPeers([{ memberId: 3, epoch: 1 }]);
    seven.mesh.receive([{ from: 3, fromEpoch: 1, kind: 'offer', payload: { type: 'offer', sdp: 'v=0' } }]);
    await settle();
    expect(lesson.connections(7)).toEqual([]);
  });

  it('closes the leg of a member who left the peer list', async () => {
    const lesson = pair();
    await lesson.run();
    lesson.member(3).mesh.setPeers([{ memberId: 3, epoch: 1 }]);
    expect(lesson.voices(3)).toEqual([]);
    expect(lesson.connections(3)).toEqual([]);
  });
});

describe('remote tracks', () => {
  it('drops a remote track that ended from the stream and republishes', async () => {
    const lesson = pair();
    await lesson.run();
    const stream = lesson.voices(3)[0].stream as unknown as FakeStream;
    const video = stream.getVideoTracks()[0];
    const before = lesson.member(3).published.length;
    video.end();
    expect(stream.getTracks().map((t) => t.kind)).toEqual(['audio']);
    expect(lesson.member(3).published.length).toBe(before + 1);
  });
});

describe('the host’s mute and turn rules', () => {
  const rules = (over: Partial<AudioRules>): AudioRules => ({ solo: null, meId: 2, amHost: false, mutedByHost: false, silenced: [], ...over });

  it.each([
    { solo: null, amHost: false, mutedByHost: false, withheld: false },
    { solo: 2, amHost: false, mutedByHost: false, withheld: false },
    { solo: 5, amHost: false, mutedByHost: false, withheld: true },
    { solo: 5, amHost: true, mutedByHost: false, withheld: false },
    { solo: null, amHost: false, mutedByHost: true, withheld: true },
    { solo: 2, amHost: false, mutedByHost: true, withheld: true },
    { solo: undefined, amHost: false, mutedByHost: false, withheld: false },
  ])('member 2, turn $solo, host $amHost, muted $mutedByHost → withheld $withheld', ({ solo, amHost, mutedByHost, withheld }) => {
    expect(microphoneWithheld(rules({ solo: solo as number | null, amHost, mutedByHost }))).toBe(withheld);
  });

  // Host 1 with members 2 and 3: who sends, and who hears whom, in a full mesh of three.
  it.each([
    { situation: 'everyone may play', solo: null, muted: [], senders: [1, 2, 3] },
    { situation: 'the turn is 2’s', solo: 2, muted: [], senders: [1, 2] },
    { situation: 'the host has the turn', solo: 1, muted: [], senders: [1] },
    { situation: 'the host muted 3', solo: null, muted: [3], senders: [1, 2] },
    { situation: 'the turn is 2’s and 2 is muted', solo: 2, muted: [2], senders: [1] },
  ])('$situation: senders $senders', async ({ solo, muted, senders }) => {
    const lesson = new TestLesson();
    for (const id of [1, 2, 3]) lesson.join(id);
    lesson.setPeers();
    await lesson.run();
    const apply = () => {
      for (const id of [1, 2, 3]) {
        lesson.member(id).mesh.setAudio({ solo, meId: id, amHost: id === 1, mutedByHost: muted.includes(id), silenced: muted });
      }
    };
    apply();
    apply(); // the rules come after every poll; applying them again changes nothing
    await settle();
    lesson.network.flow();
    for (const from of [1, 2, 3]) {
      for (const to of [1, 2, 3]) {
        if (from === to) continue;
        const sends = senders.includes(from);
        expect(lesson.outgoingAudio(from, to), `${from} → ${to}`).toBe(sends ? lesson.member(from).micTrack : null);
        const leg = (await lesson.member(to).mesh.diagnose()).find((r) => r.memberId === from)!;
        const audio = leg.transceivers.find((t) => t.kind === 'audio')!;
        expect(audio.bytesReceived > 0, `${to} hears ${from}`).toBe(sends);
      }
      const voices = lesson.voices(from);
      expect(voices.filter((v) => v.silenced).map((v) => v.memberId)).toEqual(muted.filter((id) => id !== from));
    }
  });

  it('gives the microphone back when the turn ends, to legs opened while it was withheld too', async () => {
    const lesson = new TestLesson();
    const three = lesson.join(3);
    three.mesh.setAudio(rules({ meId: 3, solo: 9 }));
    lesson.join(7);
    lesson.setPeers();
    await lesson.run();
    expect(lesson.outgoingAudio(3, 7)).toBeNull();
    expect(lesson.outgoingAudio(7, 3)).toBe(lesson.member(7).micTrack);
    // Self-mute is the screen's: the mesh never touches the track's own switch.
    three.micTrack.enabled = false;
    three.mesh.setAudio(rules({ meId: 3, solo: null }));
    await settle();
    expect(lesson.outgoingAudio(3, 7)).toBe(three.micTrack);
    expect(three.micTrack.enabled).toBe(false);
  });

  it('republishes the voices only when the silenced set changes', () => {
    const lesson = new TestLesson();
    const one = lesson.join(1);
    one.mesh.setPeers([{ memberId: 2, epoch: 1 }]);
    const count = () => one.published.length;
    const before = count();
    one.mesh.setAudio(rules({ meId: 1, amHost: true, silenced: [2] }));
    expect(count()).toBe(before + 1);
    expect(lesson.voices(1)[0].silenced).toBe(true);
    one.mesh.setAudio(rules({ meId: 1, amHost: true, silenced: [2] }));
    expect(count()).toBe(before + 1);
    one.mesh.setAudio(rules({ meId: 1, amHost: true, silenced: [] }));
    expect(lesson.voices(1)[0].silenced).toBe(false);
  });
});

describe('the camera', () => {
  it('sends the camera on every leg, on both sides of the offer, and takes it off again', async () => {
    const lesson = new TestLesson();
    const camera = new FakeTrack('video');
    const seven = lesson.join(7);
    seven.mesh.setCamera(camera as unknown as MediaStreamTrack);
    lesson.join(3);
    lesson.join(9);
    lesson.setPeers();
    await lesson.run();
    const video = (from: number, to: number) => lesson.link(from, to)?.transceivers.find((t) => t.kind === 'video')?.sender.track;
    expect(video(7, 3)).toBe(camera); // 7 answers 3
    expect(video(7, 9)).toBe(camera); // 7 offers to 9
    expect(video(3, 7)).toBeNull();
    seven.mesh.setCamera(null);
    await settle();
    expect([video(7, 3), video(7, 9)]).toEqual([null, null]);
  });
});

describe('diagnose', () => {
  it('reports each leg with its states and a line per transceiver with the bytes each way', async () => {
    const lesson = pair();
    await lesson.run();
    lesson.network.flow(1200);
    expect(await lesson.member(3).mesh.diagnose()).toEqual([
      {
        memberId: 7,
        state: 'live',
        polite: true,
        connectionState: 'connected',
        iceState: 'connected',
        transceivers: [
          { kind: 'audio', direction: 'sendrecv', sending: true, receiving: true, bytesSent: 1200, bytesReceived: 1200 },
          { kind: 'video', direction: 'sendrecv', sending: false, receiving: true, bytesSent: 0, bytesReceived: 0 },
        ],
      },
    ]);
    expect((await lesson.member(7).mesh.diagnose())[0].polite).toBe(false);
  });

  it('reads unknown states as "?" and missing statistics as 0', async () => {
    const lesson = pair();
    await lesson.run();
    const link = lesson.link(3, 7)! as unknown as { connectionState?: string; getStats(): Promise<unknown> };
    delete link.connectionState;
    Object.defineProperty(link, 'connectionState', { value: undefined });
    link.getStats = () => Promise.reject(new Error('no statistics'));
    lesson.network.flow();
    const [leg] = await lesson.member(3).mesh.diagnose();
    expect(leg.connectionState).toBe('?');
    expect(leg.transceivers.map((t) => [t.bytesSent, t.bytesReceived])).toEqual([
      [0, 0],
      [0, 0],
    ]);
  });
});

describe('pages without WebRTC', () => {
  const full = {
    isSecureContext: true,
    RTCPeerConnection: function RTCPeerConnection() {},
    navigator: { mediaDevices: { getUserMedia: () => undefined } },
  };

  it.each([
    { page: 'a secure page with everything', scope: full, available: true },
    { page: 'an insecure page', scope: { ...full, isSecureContext: false }, available: false },
    { page: 'no peer connections', scope: { ...full, RTCPeerConnection: undefined }, available: false },
    { page: 'no capture', scope: { ...full, navigator: { mediaDevices: undefined } }, available: false },
    { page: 'no navigator at all (Node)', scope: {}, available: false },
  ])('$page → available $available', ({ scope, available }) => {
    expect(webRtcAvailable(scope)).toBe(available);
  });

  it('gets a mesh that sends nothing, reports no legs and only releases the microphone on stop', async () => {
    const sent: unknown[] = [];
    const voices: unknown[] = [];
    const mesh = createLessonMesh({ me: 1, send: async (...args) => (sent.push(args), true), voices: (v) => voices.push(v), iceServers: [] }, null);
    expect(mesh).toBeInstanceOf(NullMesh);
    const mic = new FakeTrack('audio');
    mesh.start(new FakeStream([mic]) as unknown as MediaStream);
    mesh.setPeers([{ memberId: 2, epoch: 1 }]);
    mesh.receive([{ from: 2, fromEpoch: 1, kind: 'offer', payload: { type: 'offer', sdp: 'x' } }]);
    mesh.setAudio({ solo: null, meId: 1, amHost: true, mutedByHost: false, silenced: [2] });
    mesh.setCamera(null);
    expect(await mesh.diagnose()).toEqual([]);
    expect(mic.readyState).toBe('live');
    mesh.stop();
    expect(mic.readyState).toBe('ended');
    expect([sent, voices]).toEqual([[], []]);
  });
});
