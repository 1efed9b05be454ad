// Keeps the engine in step with the learner's settings while the shell
// lives, tells the host the interface is up, and carries the reduced-motion
// setting onto the document. Engine commands issued here fail silently: the
// screens that need the engine report their own errors.
import { useEffect, useMemo } from 'preact/hooks';
import { clampReferencePitch } from '../engine/bridge.ts';
import type { AudioEngine } from '../engine/types.ts';
import { useEffectiveInstrument, useLearnerStore } from './learner.ts';

function quietly(command: () => Promise<unknown>): void {
  try {
    command().catch(() => {});
  } catch {
    // A command that throws before it returns is just as ignorable.
  }
}

export function useEngineSync(engine: AudioEngine): void {
  const settings = useLearnerStore().settings;
  const capabilities = useMemo(() => engine.capabilities(), [engine]);
  const instrument = useEffectiveInstrument(capabilities);
  // Stored settings are not checked on load, so a stray value is clamped here too.
  const refA4 = clampReferencePitch(Number(settings.refA4));
  const { minF0Hz, maxF0Hz, onsetFloor, onsetSensitivity } = instrument.audio;

  useEffect(() => quietly(() => engine.setReferencePitch(refA4)), [engine, refA4]);

  useEffect(
    () => quietly(() => engine.setInstrument({ minF0Hz, maxF0Hz, onsetFloor, onsetSensitivity })),
    [engine, minF0Hz, maxF0Hz, onsetFloor, onsetSensitivity],
  );

  // Only the desktop engine corrects its times by the latency.
  useEffect(() => {
    if (capabilities.engine === 'desktop') quietly(() => engine.setLatency(settings.latencyMs));
  }, [engine, capabilities.engine, settings.latencyMs]);

  // The host keeps its splash window up until the interface has painted twice.
  useEffect(() => {
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => quietly(() => engine.ready()));
    });
    return () => cancelAnimationFrame(frame);
  }, [engine]);

  useEffect(() => {
    document.documentElement.classList.toggle('reduced-motion', settings.reducedMotion === true);
  }, [settings.reducedMotion]);
}
