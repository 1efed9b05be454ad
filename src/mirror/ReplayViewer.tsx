// Watching one graded note again: the pictures around it, looped, at the
// original speed, half or a quarter of it.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { text } from '../messages/index.ts';
import { ARABIC_DECIMAL_SEPARATOR, toArabicIndicDigits, type Digits } from '../music/index.ts';
import { DEFAULT_REPLAY_SPEED, REPLAY_SPEEDS, replayFrameAt, type ReplayFrame, type ReplaySpan } from './replay.ts';
import './MirrorCard.css';

export interface ReplayViewerProps {
  /** The take's pictures, in time order. */
  frames: readonly ReplayFrame[];
  span: ReplaySpan;
  /** The note's name. */
  label: string;
  onClose: () => void;
  digits?: Digits;
}

/** "×٠٫٥": a speed below the original, in the learner's digits. */
export function speedLabel(speed: number, digits: Digits = 'arabic'): string {
  if (speed === 1) return text('mirror.replay.speedOriginal');
  const written = String(speed);
  const shown = digits === 'western' ? written : toArabicIndicDigits(written.replace('.', ARABIC_DECIMAL_SEPARATOR));
  return text('mirror.replay.speed', { speed: shown });
}

/** A blob becomes an address for the picture while the viewer is open; a data URL is one already. */
function useImageUrls(frames: readonly ReplayFrame[]): Map<ReplayFrame, string> {
  const urls = useMemo(() => {
    const map = new Map<ReplayFrame, string>();
    for (const f of frames) {
      const url =
        typeof f.image === 'string'
          ? f.image
          : typeof URL.createObjectURL === 'function'
            ? URL.createObjectURL(f.image)
            : '';
      map.set(f, url);
    }
    return map;
  }, [frames]);
  useEffect(
    () => () => {
      for (const [f, url] of urls) if (typeof f.image !== 'string' && url) URL.revokeObjectURL(url);
    },
    [urls],
  );
  return urls;
}

export function ReplayViewer({ frames, span, label, onClose, digits = 'arabic' }: ReplayViewerProps) {
  // Only the pictures of the span are opened, plus the one before it that shows at its start.
  const shown = useMemo(() => {
    const first = Math.max(0, frames.findIndex((f) => f.t > span.start) - 1);
    const after = frames.findIndex((f) => f.t > span.end);
    return frames.slice(first < 0 ? 0 : first, after < 0 ? frames.length : after);
  }, [frames, span.start, span.end]);
  const urls = useImageUrls(shown);
  const [speed, setSpeed] = useState<number>(DEFAULT_REPLAY_SPEED);
  const [playing, setPlaying] = useState(true);
  const [elapsed, setElapsed] = useState(0);
  // Elapsed time counts only while playing, so a pause keeps the place.
  const clock = useRef({ elapsed: 0, last: null as number | null });

  useEffect(() => {
    if (!playing) {
      clock.current.last = null;
      return;
    }
    let handle = 0;
    const tick = (now: number) => {
      const c = clock.current;
      if (c.last !== null) c.elapsed += (now - c.last) / 1000;
      c.last = now;
      setElapsed(c.elapsed);
      handle = requestAnimationFrame(tick);
    };
    handle = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(handle);
  }, [playing]);

  // A new speed carries on from the same place in the note.
  const chooseSpeed = (next: number) => {
    clock.current.elapsed = (clock.current.elapsed * speed) / next;
    setElapsed(clock.current.elapsed);
    setSpeed(next);
  };

  const frame = replayFrameAt(shown, span, elapsed, speed);
  const title = text('mirror.replay.label', { note: label });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div class="replay" role="dialog" aria-modal="true" aria-label={title} data-testid="replay-viewer">
      <div class="card replay__card">
        <div class="replay__head">
          <h2 class="replay__title">{title}</h2>
          <button type="button" class="btn btn--ghost replay__close" onClick={onClose} autoFocus>
            {text('mirror.replay.close')}
          </button>
        </div>
        <div class="replay__picture">
          {frame && urls.get(frame) ? <img class="replay__image" src={urls.get(frame)} alt="" /> : null}
        </div>
        <div class="replay__controls">
          <button type="button" class="btn btn--primary replay__play" onClick={() => setPlaying((p) => !p)}>
            {text(playing ? 'mirror.replay.pause' : 'mirror.replay.play')}
          </button>
          <div class="replay__speeds" role="group" aria-label={text('mirror.replay.speedGroup')}>
            {REPLAY_SPEEDS.map((s) => (
              <button
                key={s}
                type="button"
                class={`btn replay__speed${s === speed ? ' replay__speed--on' : ''}`}
                aria-pressed={s === speed}
                onClick={() => chooseSpeed(s)}
              >
                {speedLabel(s, digits)}
              </button>
            ))}
          </div>
          <span class="replay__loops">{text('mirror.replay.loops')}</span>
        </div>
      </div>
    </div>
  );
}
