// One lesson from entry to leaving, without the page: the poll (at once, then
// twice a second), the count-in, and after every reply the mesh brought in
// line: the peers, then the signals that came meanwhile, then the audio rules.
import {
  CountDown,
  NOTHING_HEARD,
  RoomPoller,
  audioRulesOf,
  peersOf,
  type HeardNote,
  type Room,
  type RoomReply,
} from '../../online/rooms.ts';
import type { RoomsDeps } from '../rooms/deps.ts';
import type { LessonMesh } from './lessonMesh.ts';

export interface LessonSessionOptions {
  code: string;
  me: number;
  deps: RoomsDeps;
  mesh: LessonMesh;
  onRoom: (room: Room) => void;
  /** Seconds left of the count-in; 0 once it is over. */
  onSeconds: (seconds: number) => void;
  /** A failed poll ends the lesson here. */
  onDropped: (message: string) => void;
}

export class LessonSession {
  private heard: HeardNote = NOTHING_HEARD;
  private me: number;
  private closed = false;
  private readonly poller: RoomPoller;
  private readonly countDown: CountDown;

  constructor(private readonly options: LessonSessionOptions) {
    this.me = options.me;
    this.countDown = new CountDown({ lesson: true, timers: options.deps.timers, now: options.deps.now, onSeconds: options.onSeconds });
    this.poller = new RoomPoller({
      code: options.code,
      lesson: true,
      call: options.deps.call,
      timers: options.deps.timers,
      heard: () => this.heard,
      onReply: (reply) => this.take(reply),
      onFailure: (message) => {
        this.close();
        options.onDropped(message);
      },
    });
  }

  start(first: Room): void {
    this.countDown.update(first);
    this.poller.start();
  }

  setHeard(heard: HeardNote): void {
    this.heard = heard;
  }

  /** A room record from a host command's answer (the count-in's start). */
  takeRoom(room: Room): void {
    if (this.closed) return;
    this.options.onRoom(room);
    this.countDown.update(room);
  }

  get open(): boolean {
    return !this.closed;
  }

  /** Stops polling and counting and releases the mesh; safe to call twice. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.poller.stop();
    this.countDown.stop();
    this.options.mesh.stop();
  }

  private take(reply: RoomReply): void {
    if (this.closed) return;
    if (reply.me !== null && reply.me > 0) this.me = reply.me;
    const { room } = reply;
    this.options.onRoom(room);
    this.countDown.update(room);
    const { mesh } = this.options;
    mesh.setPeers(peersOf(room.members, this.me));
    const signals = this.poller.takeSignals();
    if (signals.length > 0) mesh.receive(signals);
    mesh.setAudio(audioRulesOf(room, this.me));
  }
}
