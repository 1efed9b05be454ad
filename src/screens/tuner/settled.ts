// The tuner's settled reading, kept from the pitch frames and attacks while
// the screen listens; it asks for a redraw only when what it shows changes.
import { useEffect, useRef, useState } from 'preact/hooks';
import { AUDIO_EVENTS, type AudioEngine } from '../../engine/types.ts';
import { SILENT, isSettling, settleFrame, settleOnset, type Settling } from './logic.ts';

export function useSettledPitch(engine: AudioEngine, listening: boolean): Settling {
  const [shown, setShown] = useState<Settling>(SILENT);
  const hold = useRef<Settling>(SILENT);
  const on = useRef(listening);
  on.current = listening;

  // Each start begins from silence, and nothing is kept once listening stops.
  useEffect(() => {
    hold.current = SILENT;
    setShown(SILENT);
  }, [listening]);

  useEffect(() => {
    const update = (next: Settling) => {
      const before = hold.current;
      hold.current = next;
      if (next.f0 !== before.f0 || isSettling(next) !== isSettling(before)) setShown(next);
    };
    const offPitch = engine.subscribe(AUDIO_EVENTS.pitch, (frame) => {
      if (on.current) update(settleFrame(hold.current, frame));
    });
    const offOnset = engine.subscribe(AUDIO_EVENTS.onset, (onset) => {
      if (on.current) update(settleOnset(hold.current, onset));
    });
    return () => {
      offPitch();
      offOnset();
    };
  }, [engine]);

  // Stopped, the screen shows nothing heard, even before the reset above has run.
  return listening ? shown : SILENT;
}
