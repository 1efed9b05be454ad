// The mesh of a page that cannot do WebRTC: the lesson runs without voices,
// nothing is sent, and the connection sheet shows no legs. Stopping still
// releases the microphone it was handed, as a real mesh would.
import type { LegReport, LessonMesh } from './types.ts';

export class NullMesh implements LessonMesh {
  private local: MediaStream | null = null;

  start(local: MediaStream): void {
    this.local = local;
  }
  setCamera(): void {}
  setPeers(): void {}
  receive(): void {}
  setAudio(): void {}
  diagnose(): Promise<LegReport[]> {
    return Promise.resolve([]);
  }
  stop(): void {
    for (const track of this.local?.getTracks() ?? []) track.stop();
    this.local = null;
  }
}
