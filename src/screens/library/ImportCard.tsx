// The card that sends a photographed page to be read, and waits for the reading.
import { useEffect, useRef, useState } from 'preact/hooks';
import { IMPORT_ACCEPT, importFileOf, importScore, libraryText, type LibraryScore } from '../../library/index.ts';
import type { LibraryDeps } from './deps.ts';

export interface ImportCardProps {
  deps: LibraryDeps;
  /** The reading ended with a score. */
  onRead: (score: LibraryScore) => void;
  /** The reading goes on after the last poll: the list should be asked again. */
  onStillReading: () => void;
}

export function ImportCard({ deps, onRead, onStillReading }: ImportCardProps) {
  const [running, setRunning] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const chosen = async () => {
    const input = picker.current;
    const file = input?.files?.[0];
    // Cleared at once, so the same file can be chosen again.
    if (input) input.value = '';
    if (!file || running) return;
    setMessage(null);
    setRunning(true);
    const outcome = await importScore(importFileOf(file), {
      send: (payload) => deps.call('score_import', payload),
      status: (job) => deps.importStatus(job),
      wait: deps.wait,
      alive: () => alive.current,
    });
    if (!alive.current || outcome.kind === 'abandoned') return;
    setRunning(false);
    if (outcome.kind === 'done') onRead(outcome.score);
    else {
      setMessage(outcome.message);
      if (outcome.kind === 'stillReading') onStillReading();
    }
  };

  return (
    <div class="card library__import" data-testid="library-import">
      <h2 class="library__card-title">{libraryText('library.import.title')}</h2>
      <p class="library__note">{libraryText('library.import.note')}</p>
      <input
        ref={picker}
        type="file"
        accept={IMPORT_ACCEPT}
        class="library__picker"
        data-testid="library-picker"
        tabIndex={-1}
        aria-hidden="true"
        onChange={() => void chosen()}
      />
      <button
        type="button"
        class="btn btn--primary"
        disabled={running}
        data-testid="library-choose"
        onClick={() => picker.current?.click()}
      >
        {libraryText(running ? 'library.import.running' : 'library.import.choose')}
      </button>
      {running && <p class="library__progress">{libraryText('library.import.wait')}</p>}
      {message && (
        <p class="notice notice--warning" role="alert" data-testid="library-import-message">
          {message}
        </p>
      )}
      <p class="library__footer">{libraryText('library.import.footer')}</p>
    </div>
  );
}
