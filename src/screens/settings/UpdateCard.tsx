// The desktop program's update card: ask the service for a newer version,
// fetch this platform's installer through the host (which proves it against
// the published digest) and show where it landed. Installing is the learner's.
import { useRef, useState } from 'preact/hooks';
import { useLearnerStore } from '../../app/learner.ts';
import { text } from '../../messages/index.ts';
import { APP_VERSION } from '../../engine/version.ts';
import { formatFixed } from '../../music/index.ts';
import { callService } from '../../online/service.ts';
import { checkForUpdate, type CheckResult, type ServiceCall, type UpdateFile } from '../../updates/check.ts';
import { updateTarget } from '../../updates/target.ts';

/** idle → checking → current | none | failed | available; "check again" starts over. */
export type CheckState = { state: 'idle' } | { state: 'checking' } | { state: 'done'; result: CheckResult };

/** Once an update is available: idle → fetching → verified | failed. */
export type DownloadState =
  | { state: 'idle' }
  | { state: 'fetching' }
  | { state: 'verified'; path: string }
  | { state: 'failed'; message: string };

export interface UpdateCardProps {
  call?: ServiceCall;
  /** The platform whose installer is wanted. */
  target?: () => string | null;
  version?: string;
}

const MIB = 1048576;

export function failedCheckText(message?: string): string {
  const detail = message ? text('updates.failedMessage', { message }) : text('updates.failedPlain');
  return text('updates.failed') + detail + text('updates.tryAgain');
}

function DownloadPart({ file, call }: { file: UpdateFile; call: ServiceCall }) {
  const digits = useLearnerStore().settings.digits;
  const [download, setDownload] = useState<DownloadState>({ state: 'idle' });
  const fetching = download.state === 'fetching';

  const start = async () => {
    setDownload({ state: 'fetching' });
    const result = await call('download_update', { url: file.url, sha256: file.sha256, filename: file.filename, bytes: file.bytes });
    const path = result.ok && typeof (result.value as { path?: unknown } | null)?.path === 'string' ? (result.value as { path: string }).path : null;
    if (path) setDownload({ state: 'verified', path });
    else setDownload({ state: 'failed', message: result.ok ? text('online.failure.failed') : result.message });
  };

  return (
    <div class="update-card__download">
      <button type="button" class="btn btn--primary" data-testid="update-download" disabled={fetching} onClick={() => void start()}>
        {fetching
          ? text('updates.fetching')
          : text('updates.download') + (file.bytes > 0 ? text('updates.size', { mb: formatFixed(file.bytes / MIB, 1, digits) }) : '')}
      </button>
      {download.state === 'failed' && (
        <p class="notice notice--warning" role="alert" data-testid="update-download-failed">
          {download.message}
        </p>
      )}
      {download.state === 'verified' && (
        <div role="status" data-testid="update-verified">
          <p>{text('updates.verified')}</p>
          <button type="button" class="btn" onClick={() => void call('reveal_file', { path: download.path })}>
            {text('updates.reveal')}
          </button>
          <p class="settings__note">{text('updates.install')}</p>
        </div>
      )}
    </div>
  );
}

export function UpdateCard({ call = callService, target = () => updateTarget(), version = APP_VERSION }: UpdateCardProps) {
  const [check, setCheck] = useState<CheckState>({ state: 'idle' });
  // A later check (or the card going away) makes an earlier answer stale.
  const round = useRef(0);

  const ask = async () => {
    const mine = ++round.current;
    setCheck({ state: 'checking' });
    const result = await checkForUpdate(call, target(), version);
    if (round.current === mine) setCheck({ state: 'done', result });
  };

  const result = check.state === 'done' ? check.result : null;
  return (
    <section class="card settings__card update-card" aria-labelledby="settings-update" data-testid="update-card">
      <h2 id="settings-update" class="settings__title">{text('updates.title')}</h2>
      <p class="settings__note">{text('updates.current', { version })}</p>
      {result?.kind === 'available' ? (
        <div class="update-card__available" data-testid="update-available">
          <div class="notice notice--warning">
            <p>{text('updates.available', { version: result.version })}</p>
            {result.notes && <p class="update-card__notes">{result.notes}</p>}
          </div>
          {result.file ? (
            // Checking again leaves this branch, so a new answer starts its download afresh.
            <DownloadPart file={result.file} call={call} />
          ) : (
            <p>{text('updates.noFile')}</p>
          )}
          <div class="settings__choices">
            <button type="button" class="btn" onClick={() => void call('open_download_page')}>
              {text('updates.openPage')}
            </button>
            <button type="button" class="btn btn--ghost" data-testid="update-again" onClick={() => void ask()}>
              {text('updates.again')}
            </button>
          </div>
          <p class="settings__note">
            {text('updates.openYourself')}
            <code dir="ltr">{result.pageUrl}</code>
          </p>
        </div>
      ) : (
        <div>
          <button
            type="button"
            class="btn"
            data-testid="update-check"
            disabled={check.state === 'checking'}
            onClick={() => void ask()}
          >
            {check.state === 'checking' ? text('updates.checking') : text('updates.check')}
          </button>
          <p role="status" data-testid="update-status">
            {result?.kind === 'current' && text('updates.upToDate', { version: result.version })}
            {result?.kind === 'none' && text('updates.none', { version })}
            {result?.kind === 'failed' && failedCheckText(result.message)}
          </p>
        </div>
      )}
      <p class="settings__note">{text('updates.unsigned')}</p>
    </section>
  );
}
