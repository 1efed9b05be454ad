// Playing a saved melody back: one melody command on lines that have it,
// else tone by tone. Starting a playback abandons the one before it.
import { toEditableMelody } from '../../compose/melodies.ts';
import { playbackPlan } from '../../compose/transcribe.ts';
import type { AudioEngine } from '../../engine/types.ts';
import { roundHalfUp } from '../../music/index.ts';
import type { SavedMelody } from '../../store/types.ts';

type Player = Pick<AudioEngine, 'playMelody' | 'playTone' | 'stopMelody'>;

export interface PlaybackTimers {
  setTimeout(callback: () => void, ms: number): unknown;
}

let current = 0;

/** Resolves when the tone-by-tone fallback has finished or was abandoned; at once with a melody command. */
export async function playSavedMelody(
  engine: Player,
  melody: Pick<SavedMelody, 'bpm' | 'notes'>,
  timers: PlaybackTimers = globalThis,
): Promise<void> {
  const mine = ++current;
  const editable = toEditableMelody(melody);
  const plan = playbackPlan(editable);
  let played = false;
  try {
    await engine.stopMelody();
    played = await engine.playMelody(plan.map((n) => ({ qIndex: n.qIndex, atMillis: n.startMs, millis: n.lengthMs })));
  } catch {
    played = false;
  }
  if (played || mine !== current) return;
  const wait = (ms: number) => new Promise<void>((resolve) => timers.setTimeout(resolve, ms));
  // The plan holds the sounding notes in order, each with the length it is sent with.
  let next = 0;
  for (const note of editable.notes) {
    if (mine !== current) return;
    if (!note.rest) {
      const planned = plan[next++];
      void engine.playTone(planned.qIndex, planned.lengthMs).catch(() => undefined);
    }
    await wait(roundHalfUp((note.beats * 60000) / editable.bpm));
  }
}

/** Abandons any playback under way. */
export function stopSavedMelody(engine: Pick<AudioEngine, 'stopMelody'>): void {
  current++;
  void engine.stopMelody().catch(() => undefined);
}
