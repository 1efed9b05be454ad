// The sound card: the microphone and the latency calibration where the
// engine offers them, a note about the system microphone otherwise.
import { useEffect, useState } from 'preact/hooks';
import { learnerStore, useLearnerStore } from '../../app/learner.ts';
import { appText } from '../../app/texts.ts';
import { AUDIO_EVENTS, type AudioEngine } from '../../engine/types.ts';
import { latencyChange, latencyLabel } from './model.ts';

const DEFAULT_DEVICE = '';

export function SoundCard({ engine }: { engine: AudioEngine }) {
  const settings = useLearnerStore().settings;
  const caps = engine.capabilities();
  const [devices, setDevices] = useState<string[]>([]);
  const [measuring, setMeasuring] = useState(false);
  const [notHeard, setNotHeard] = useState(false);

  // The list is read once, when the screen opens.
  useEffect(() => {
    if (!caps.chooseInput) return;
    let live = true;
    engine.listInputs().then(
      (names) => live && setDevices(names),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [engine]);

  useEffect(() => {
    if (!measuring) return;
    return engine.subscribe(AUDIO_EVENTS.latency, (result) => {
      setMeasuring(false);
      const change = latencyChange(result);
      if (change) learnerStore.updateSettings(change);
      else setNotHeard(true);
    });
  }, [engine, measuring]);

  const calibrate = () => {
    setNotHeard(false);
    setMeasuring(true);
    engine.measureLatency().catch(() => {
      setMeasuring(false);
      setNotHeard(true);
    });
  };

  if (caps.engine !== 'desktop') {
    return (
      <section class="card settings__card" aria-labelledby="settings-sound">
        <h2 id="settings-sound" class="settings__title">{appText('settings.sound.title')}</h2>
        <p class="settings__note">{appText('settings.sound.browser')}</p>
      </section>
    );
  }

  const current = settings.inputDevice ?? DEFAULT_DEVICE;
  // A stored device that is not plugged in now stays choosable, so the list never lies about the setting.
  const names = current && !devices.includes(current) ? [...devices, current] : devices;
  return (
    <section class="card settings__card" aria-labelledby="settings-sound">
      <h2 id="settings-sound" class="settings__title">{appText('settings.sound.title')}</h2>
      {caps.chooseInput && (
        <label class="settings__field">
          <span>{appText('settings.sound.mic')}</span>
          <select
            data-testid="settings-mic"
            value={current}
            onChange={(e) => {
              const value = (e.currentTarget as HTMLSelectElement).value;
              learnerStore.updateSettings({ inputDevice: value === DEFAULT_DEVICE ? null : value });
            }}
          >
            <option value={DEFAULT_DEVICE}>{appText('settings.sound.defaultMic')}</option>
            {names.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </label>
      )}
      {caps.measureLatency && (
        <div class="settings__latency" data-testid="settings-latency">
          <p class="settings__label">{latencyLabel(settings.latencyMs)}</p>
          <p class="settings__note">{appText('settings.sound.latencyHelp')}</p>
          <button type="button" class="btn" disabled={measuring} onClick={calibrate}>
            {appText(measuring ? 'settings.sound.waiting' : 'settings.sound.calibrate')}
          </button>
          {notHeard && (
            <p class="notice notice--warning" role="alert">
              {appText('settings.sound.notHeard')}
            </p>
          )}
        </div>
      )}
    </section>
  );
}
