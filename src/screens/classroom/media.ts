// The lesson's own microphone and camera, asked of the page. Refusal is an
// answer (null), not an error: the lesson goes on without them.
import { useEffect, useState } from 'preact/hooks';

export interface LessonMedia {
  /** The microphone, audio only, or null when refused or missing. */
  microphone(): Promise<MediaStream | null>;
  /** A camera track of ideally 640×360 at 20 frames a second, or null. */
  camera(): Promise<MediaStreamTrack | null>;
}

export const CAMERA_CONSTRAINTS: MediaTrackConstraints = {
  width: { ideal: 640 },
  height: { ideal: 360 },
  frameRate: { ideal: 20 },
};

async function ask(constraints: MediaStreamConstraints): Promise<MediaStream | null> {
  try {
    const devices = globalThis.navigator?.mediaDevices;
    return devices?.getUserMedia ? await devices.getUserMedia(constraints) : null;
  } catch {
    return null;
  }
}

export const pageMedia: LessonMedia = {
  microphone: () => ask({ audio: true, video: false }),
  camera: async () => (await ask({ audio: false, video: CAMERA_CONSTRAINTS }))?.getVideoTracks()[0] ?? null,
};

const NARROW_QUERY = '(max-width: 700px)';

/** True on screens 700 px wide or less, following the window as it is resized. */
export function useNarrow(): boolean {
  const query = typeof window !== 'undefined' && window.matchMedia ? window.matchMedia(NARROW_QUERY) : null;
  const [narrow, setNarrow] = useState(() => query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const follow = () => setNarrow(query.matches);
    query.addEventListener?.('change', follow);
    follow();
    return () => query.removeEventListener?.('change', follow);
  }, []);
  return narrow;
}
