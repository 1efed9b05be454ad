// Listening as the tuner and free play do it: a Start/Stop toggle that calls
// the engine with the chosen input device, the latest pitch frame, and the
// Arabic text of a failure or of an engine that stopped by itself.
import { useEffect, useRef, useState } from 'preact/hooks';
import { AUDIO_EVENTS, type AudioEngine, type PitchFrame } from '../../engine/types.ts';

export interface Listening {
  listening: boolean;
  error: string | null;
  frame: PitchFrame | null;
  start(): Promise<void>;
  stop(): void;
  toggle(): void;
}

export function useListening(engine: AudioEngine, device: string | null): Listening {
  const [listening, setListening] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [frame, setFrame] = useState<PitchFrame | null>(null);
  // Callbacks and the leaving screen read the current flag, not the one they were made with.
  const on = useRef(false);
  const attempt = useRef(0);

  const setOn = (value: boolean) => {
    on.current = value;
    setListening(value);
  };

  const start = async (): Promise<void> => {
    const mine = ++attempt.current;
    setError(null);
    setOn(true);
    const result = await engine.startListening(device);
    if (mine !== attempt.current) return;
    if (!result.ok) {
      setError(result.messageAr);
      setOn(false);
    }
  };

  const stop = (): void => {
    attempt.current += 1;
    setOn(false);
    setFrame(null);
    void engine.stopListening();
  };

  useEffect(() => {
    const offPitch = engine.subscribe(AUDIO_EVENTS.pitch, (f) => {
      if (on.current) setFrame(f);
    });
    const offStatus = engine.subscribe(AUDIO_EVENTS.status, (status) => {
      if (on.current && !status.listening && status.messageAr) {
        attempt.current += 1;
        setError(status.messageAr);
        setOn(false);
      }
    });
    return () => {
      offPitch();
      offStatus();
    };
  }, [engine]);

  // A new input device while listening: listen again on it.
  const firstDevice = useRef(true);
  useEffect(() => {
    if (firstDevice.current) {
      firstDevice.current = false;
      return;
    }
    if (!on.current) return;
    void (async () => {
      await engine.stopListening();
      await start();
    })();
  }, [device]);

  // Leaving the screen stops listening.
  useEffect(
    () => () => {
      if (on.current) {
        on.current = false;
        void engine.stopListening();
      }
    },
    [engine],
  );

  return { listening, error, frame, start, stop, toggle: () => (on.current ? stop() : void start()) };
}
