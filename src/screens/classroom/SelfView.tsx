// The own camera's window: the picture the class sees of this member, with
// their own note on it, floating over the class in a corner or standing among
// the faces, in a width of their choosing, or folded away.
import { useEffect, useRef, useState } from 'preact/hooks';
import { roomText } from '../rooms/texts.ts';
import type { NoteTone } from './logic.ts';
import {
  nextCorner,
  readSelfViewPlace,
  resized,
  writeSelfViewPlace,
  type SelfViewPlace,
} from './selfView.ts';

export interface SelfViewProps {
  track: MediaStreamTrack;
  /** The heard note as the bar writes it, and its colour. */
  noteText: string;
  tone: NoteTone | null;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
}

export function SelfView({ track, noteText, tone, storage }: SelfViewProps) {
  const [place, setPlace] = useState<SelfViewPlace>(() => readSelfViewPlace(storage));
  const [folded, setFolded] = useState(false);
  const video = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    const el = video.current;
    if (!el || typeof MediaStream !== 'function') return;
    el.srcObject = new MediaStream([track]);
    el.play?.()?.catch(() => {});
  }, [track, folded]);

  const change = (next: SelfViewPlace) => {
    setPlace(next);
    writeSelfViewPlace(storage, next);
  };
  const t = (key: string) => roomText(`classroom.selfView.${key}`);
  const note = (
    <span class="self-view__note">
      <span class="self-view__name">{roomText('classroom.bar.you')}</span>
      <span class={`lesson__note lesson__note--${tone ?? 'none'}`} data-testid="self-view-note">
        {noteText}
      </span>
    </span>
  );
  const where = `self-view${place.float ? ` self-view--float self-view--${place.corner}` : ' self-view--docked'}`;

  if (folded) {
    return (
      <aside class={`${where} self-view--folded`} aria-label={t('label')} data-testid="self-view" data-corner={place.corner}>
        {note}
        <button type="button" class="btn btn--ghost self-view__btn" title={t('unfold')} aria-label={t('unfold')} onClick={() => setFolded(false)}>
          ▢
        </button>
      </aside>
    );
  }
  return (
    <aside
      class={where}
      aria-label={t('label')}
      data-testid="self-view"
      data-corner={place.corner}
      data-float={place.float ? '1' : '0'}
      style={{ width: `${place.width}px` }}
    >
      {/* The own picture is mirrored, as people expect to see themselves. */}
      <video ref={video} class="self-view__video" autoplay playsInline muted />
      <div class="self-view__bar">
        {note}
        <span class="self-view__controls">
          <button
            type="button"
            class="btn btn--ghost self-view__btn"
            title={t(place.float ? 'dock' : 'float')}
            aria-label={t(place.float ? 'dock' : 'float')}
            aria-pressed={place.float}
            onClick={() => change({ ...place, float: !place.float })}
          >
            ⧉
          </button>
          {place.float && (
            <button
              type="button"
              class="btn btn--ghost self-view__btn"
              title={t('corner')}
              aria-label={t('corner')}
              onClick={() => change({ ...place, corner: nextCorner(place.corner) })}
            >
              ↻
            </button>
          )}
          <button
            type="button"
            class="btn btn--ghost self-view__btn"
            title={t('smaller')}
            aria-label={t('smaller')}
            onClick={() => change({ ...place, width: resized(place.width, -1) })}
          >
            −
          </button>
          <button
            type="button"
            class="btn btn--ghost self-view__btn"
            title={t('larger')}
            aria-label={t('larger')}
            onClick={() => change({ ...place, width: resized(place.width, 1) })}
          >
            +
          </button>
          <button type="button" class="btn btn--ghost self-view__btn" title={t('fold')} aria-label={t('fold')} onClick={() => setFolded(true)}>
            ▁
          </button>
        </span>
      </div>
    </aside>
  );
}
