// ./ludra bench grading: what grading and transcribing a long take costs, per
// pitch frame, on a synthetic ten-minute take of frames (512-sample hops at
// 48 kHz): a rast line played over and over in attempts three seconds apart,
// with a little vibrato and the odd wrong note.
import { bestOfAttempts, expectedNotesFor } from '../src/assessment/grading.ts';
import { LiveTracker } from '../src/assessment/live.ts';
import { gradingConfigFor, segmentAttempt } from '../src/assessment/segmentation.ts';
import { feedbackFamily } from '../src/assessment/wording.ts';
import { smoothHum } from '../src/compose/smoothing.ts';
import { transcribe } from '../src/compose/transcribe.ts';
import type { OnsetEvent, PitchFrame } from '../src/engine/types.ts';
import { frequencyOfQ, instrumentById, notesOfSource } from '../src/music/index.ts';

const HOP = 512 / 48000;
const TAKE_SECONDS = 600;

const spelled = notesOfSource({ maqamId: 'rast', octaveShift: -1 });
const expected = expectedNotesFor(spelled, {});

function syntheticTake(): { frames: PitchFrame[]; onsets: OnsetEvent[] } {
  const frames: PitchFrame[] = [];
  const onsets: OnsetEvent[] = [];
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  let t = 0;
  const silence = (seconds: number) => {
    for (const end = t + seconds; t < end; t += HOP) frames.push({ t, f0: null, conf: 0, rms: 0.001 });
  };
  while (t < TAKE_SECONDS) {
    silence(1.5);
    for (const note of spelled) {
      const q = note.qIndex + (random() < 0.05 ? 2 : 0);
      onsets.push({ t, strength: 120 });
      for (const end = t + 0.45; t < end; t += HOP) {
        const cents = 8 * Math.sin(2 * Math.PI * 5.5 * t) + (random() - 0.5) * 4;
        frames.push({ t, f0: frequencyOfQ(q + cents / 50, 440), conf: 0.93, rms: 0.1 });
      }
      silence(0.05);
    }
    silence(1.5);
  }
  return { frames, onsets };
}

function time<T>(work: () => T, repeat = 3): { result: T; ms: number } {
  let best = Infinity;
  let result!: T;
  for (let i = 0; i < repeat; i++) {
    const start = performance.now();
    result = work();
    best = Math.min(best, performance.now() - start);
  }
  return { result, ms: best };
}

const { frames, onsets } = syntheticTake();
const oud = instrumentById('oud');
const config = gradingConfigFor(oud);

const segmentation = time(() => segmentAttempt(frames, { config, onsets, refA4: 440 }));
const grading = time(() =>
  bestOfAttempts(segmentation.result, expected, {
    config,
    titleAr: 'مقام الراست',
    timingEnabled: false,
    t0: 0,
    family: feedbackFamily(oud),
  }),
);
const smoothing = time(() => smoothHum(frames, 440));
const transcription = time(() =>
  transcribe({ frames, onsets, source: 'voice', bpm: null, refA4: 440, smooth: true, instrument: instrumentById('voice') }),
);
const live = time(() => {
  const tracker = new LiveTracker(expected, { config, refA4: 440 });
  for (const f of frames) tracker.step(f);
  return tracker.state;
}, 1);

const perFrame = (ms: number) => +((ms * 1000) / frames.length).toFixed(3);
const totalMs = segmentation.ms + grading.ms + smoothing.ms;
console.log(
  `${frames.length} frames (${TAKE_SECONDS} s), ${segmentation.result.length} notes, ` +
    `${grading.result.attempts} attempts: segmentation ${segmentation.ms.toFixed(1)} ms, ` +
    `grading ${grading.ms.toFixed(1)} ms, smoothing ${smoothing.ms.toFixed(1)} ms, ` +
    `transcription with smoothing ${transcription.ms.toFixed(1)} ms, live following ${live.ms.toFixed(1)} ms`,
);
console.log(
  JSON.stringify({
    frames: frames.length,
    takeSeconds: TAKE_SECONDS,
    usPerFrame: {
      segmentation: perFrame(segmentation.ms),
      grading: perFrame(grading.ms),
      smoothing: perFrame(smoothing.ms),
      transcription: perFrame(transcription.ms),
      live: perFrame(live.ms),
    },
    gradeAndSmoothMs: +totalMs.toFixed(1),
    takeToWorkRatio: +((TAKE_SECONDS * 1000) / totalMs).toFixed(0),
  }),
);
