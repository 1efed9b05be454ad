// The browser line's own cards: the version with its updates, installation
// and storage, and the permissions of the microphone and the camera.
import { useEffect, useState } from 'preact/hooks';
import { learnerStore } from '../../app/learner.ts';
import { appText } from '../../app/texts.ts';
import type { UpdateState, UpdateWatch } from '../../app/updates.ts';
import { APP_VERSION } from '../../engine/version.ts';
import { versionCardFileName, writeBackup } from '../../store/index.ts';
import { downloadText } from './download.ts';
import { installState, isInstalled, onInstallChange, promptInstall, startInstallWatch } from './install.ts';
import { isAppleTouch, permissionStateText, storageText, type PermissionShown } from './model.ts';

// The browser's install offer comes soon after the page starts, usually long
// before the settings are opened: this module loads with the shell, so catch it now.
startInstallWatch();

/** The update state where the shell hands its watch over; otherwise what the page alone can tell. */
function useUpdateState(updates: UpdateWatch | undefined): UpdateState {
  const fallback: UpdateState = typeof navigator !== 'undefined' && 'serviceWorker' in navigator ? 'idle' : 'unsupported';
  const [state, setState] = useState<UpdateState>(updates ? updates.state() : fallback);
  useEffect(() => {
    if (!updates) return;
    setState(updates.state());
    return updates.subscribe(() => setState(updates.state()));
  }, [updates]);
  return state;
}

function useInstallState() {
  const [state, setState] = useState(installState);
  useEffect(() => {
    startInstallWatch();
    setState(installState());
    return onInstallChange(() => setState(installState()));
  }, []);
  return state;
}

async function askPersistence(): Promise<boolean | null> {
  const storage = typeof navigator !== 'undefined' ? navigator.storage : undefined;
  if (!storage) return null;
  try {
    if (storage.persisted && (await storage.persisted())) return true;
    return storage.persist ? await storage.persist() : null;
  } catch {
    return null;
  }
}

export function VersionCard({
  updates,
  onApply,
  measuresLatency,
}: {
  updates?: UpdateWatch;
  onApply?: () => void;
  measuresLatency: boolean;
}) {
  const update = useUpdateState(updates);
  const install = useInstallState();
  const [persisted, setPersisted] = useState<boolean | null>(null);
  const [backedUp, setBackedUp] = useState(false);

  useEffect(() => {
    let live = true;
    void askPersistence().then((answer) => live && setPersisted(answer));
    return () => {
      live = false;
    };
  }, []);

  const backup = () => {
    downloadText(versionCardFileName(APP_VERSION, new Date()), writeBackup(learnerStore));
    setBackedUp(true);
  };

  return (
    <section class="card settings__card" aria-labelledby="settings-version">
      <h2 id="settings-version" class="settings__title">{appText('settings.version.title')}</h2>
      <p class="settings__note">{appText('settings.version.current', { version: APP_VERSION })}</p>
      {update === 'waiting' && (
        <div class="notice notice--warning">
          <p>{appText('settings.version.waitingReady')}</p>
          <p>{appText('settings.version.waitingHeld')}</p>
          {onApply && (
            <button type="button" class="btn btn--primary" onClick={onApply}>
              {appText('settings.version.apply')}
            </button>
          )}
        </div>
      )}
      {update === 'idle' && (
        <p>
          {appText('settings.version.upToDate')}
          {isInstalled() ? appText('settings.version.upToDateInstalled') : ''}
        </p>
      )}
      {update === 'unsupported' && <p>{appText('settings.version.unsupported')}</p>}
      {install === 'installed' && <p>{appText('settings.version.installed')}</p>}
      {install === 'ready' && (
        <div>
          <button type="button" class="btn btn--primary" onClick={() => void promptInstall()}>
            {appText('settings.version.install')}
          </button>
          <p class="settings__note">{appText('settings.version.installNote')}</p>
        </div>
      )}
      {install === 'manual' && update !== 'unsupported' && (
        <p class="settings__note">
          {appText(
            isAppleTouch(navigator.userAgent, navigator.maxTouchPoints ?? 0)
              ? 'settings.version.manualApple'
              : 'settings.version.manualOther',
          )}
        </p>
      )}
      <p>{storageText(persisted)}</p>
      <button type="button" class="btn" onClick={backup}>
        {appText('settings.version.backup')}
      </button>
      {backedUp && <p role="status">{appText('settings.version.backedUp')}</p>}
      {!measuresLatency && <p class="settings__note">{appText('settings.version.noLatency')}</p>}
    </section>
  );
}

type Device = 'microphone' | 'camera';

function canCapture(): boolean {
  return (
    typeof navigator !== 'undefined' &&
    typeof navigator.mediaDevices?.getUserMedia === 'function' &&
    (typeof window === 'undefined' || window.isSecureContext !== false)
  );
}

async function browserPermission(device: Device): Promise<PermissionShown> {
  try {
    const status = await navigator.permissions?.query({ name: device as PermissionName });
    return (status?.state as PermissionShown | undefined) ?? 'unknown';
  } catch {
    return 'unknown';
  }
}

/** Opens the device once, so the browser asks, and closes it at once. */
async function askFor(device: Device): Promise<PermissionShown> {
  const constraints: MediaStreamConstraints =
    device === 'microphone'
      ? { audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 } }
      : { video: { facingMode: 'user' } };
  let outcome: PermissionShown;
  try {
    const stream = await navigator.mediaDevices.getUserMedia(constraints);
    for (const track of stream.getTracks()) track.stop();
    outcome = 'granted';
  } catch {
    outcome = 'denied';
  }
  const told = await browserPermission(device);
  return told === 'unknown' ? outcome : told;
}

export function PermissionsCard() {
  const capture = canCapture();
  const [states, setStates] = useState<Record<Device, PermissionShown>>({ microphone: 'unknown', camera: 'unknown' });
  const [asking, setAsking] = useState<Device | null>(null);

  useEffect(() => {
    if (!capture) return;
    let live = true;
    void Promise.all([browserPermission('microphone'), browserPermission('camera')]).then(([microphone, camera]) => {
      if (live) setStates({ microphone, camera });
    });
    return () => {
      live = false;
    };
  }, [capture]);

  const ask = async (device: Device) => {
    setAsking(device);
    const state = await askFor(device);
    setStates((s) => ({ ...s, [device]: state }));
    setAsking(null);
  };

  return (
    <section class="card settings__card" aria-labelledby="settings-permissions">
      <h2 id="settings-permissions" class="settings__title">{appText('settings.permissions.title')}</h2>
      {!capture ? (
        <p class="notice notice--warning">{appText('settings.permissions.unavailable')}</p>
      ) : (
        <>
          <p class="settings__note">{appText('settings.permissions.note')}</p>
          {(['microphone', 'camera'] as const).map((device) => {
            const state = states[device];
            const shown = permissionStateText(state);
            const mic = device === 'microphone';
            return (
              <div class="settings__permission" key={device}>
                <h3 class="settings__subtitle">
                  {appText(mic ? 'settings.permissions.micTitle' : 'settings.permissions.cameraTitle')}
                  {shown && <span class="settings__state"> {shown}</span>}
                </h3>
                <p class="settings__note">{appText(mic ? 'settings.permissions.micWhy' : 'settings.permissions.cameraWhy')}</p>
                {state === 'denied' ? (
                  <p class="notice notice--warning">{appText('settings.permissions.deniedHelp')}</p>
                ) : state !== 'granted' ? (
                  <button type="button" class="btn" disabled={asking !== null} onClick={() => void ask(device)}>
                    {asking === device
                      ? appText('settings.permissions.asking')
                      : appText(mic ? 'settings.permissions.allowMic' : 'settings.permissions.allowCamera')}
                  </button>
                ) : null}
              </div>
            );
          })}
          <p class="settings__note">{appText('settings.permissions.footer')}</p>
        </>
      )}
    </section>
  );
}
