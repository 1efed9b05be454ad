// Notes played one after another with the engine's reference tone, the way
// the lesson cards let the learner hear what they show.
import { useEffect, useRef } from 'preact/hooks';
import type { AudioEngine } from '../../../engine/types.ts';

export const STAFF_NOTE_MILLIS = 520;
export const STAFF_NOTE_SPACING_MS = 560;
export const REGISTER_NOTE_MILLIS = 700;

/** Plays notes `spacingMs` apart; a new call, or the card going away, stops what is still to come. */
export function useNoteSequence(engine: AudioEngine): (qs: readonly number[], millis: number, spacingMs: number) => void {
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const clear = () => {
    for (const timer of timers.current) clearTimeout(timer);
    timers.current = [];
  };
  useEffect(() => clear, []);
  return (qs, millis, spacingMs) => {
    clear();
    qs.forEach((q, i) => {
      const play = () => engine.playTone(q, millis).catch(() => {});
      if (i === 0) play();
      else timers.current.push(setTimeout(play, i * spacingMs));
    });
  };
}
