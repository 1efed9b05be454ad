// The settings: one scrolling page of cards. Every control stores its setting
// at once; there is nothing to save.
import { useGrants, useIsTeacher, useSignedIn } from '../app/account.ts';
import { learnerStore, useLearnerStore } from '../app/learner.ts';
import { appText } from '../app/texts.ts';
import type { UpdateWatch } from '../app/updates.ts';
import { CalibrationWizard } from '../components/CalibrationWizard.tsx';
import { MicCheck } from '../components/MicCheck.tsx';
import { bridge } from '../engine/bridge.ts';
import type { AudioEngine } from '../engine/types.ts';
import { ASSIST_LIMITS } from '../mirror/assist.ts';
import { PICKER_INSTRUMENTS, REF_A4_RANGE, TUNING_PRESETS, instrumentById, toArabicIndicDigits } from '../music/index.ts';
import type { AccountSession } from '../online/session.ts';
import { accountSession } from '../online/service.ts';
import { dataCardFileName, writeBackup, type Settings } from '../store/index.ts';
import { PermissionsCard, VersionCard } from './settings/BrowserCards.tsx';
import { RestoreFromBackup } from './settings/RestoreCard.tsx';
import { downloadText } from './settings/download.ts';
import { BPM_MAX, BPM_MIN, bpmLabel, clampWhole, instrumentStatusLine, promisesMeasuring, refLabel } from './settings/model.ts';
import { SoundCard } from './settings/SoundCard.tsx';
import { TeacherCard } from './settings/TeacherCard.tsx';
import { TeacherProfileCard } from './settings/TeacherProfileCard.tsx';
import { UpdateCard } from './settings/UpdateCard.tsx';
import { UsageCard } from './settings/UsageCard.tsx';
import { VoiceRangeCard } from './settings/VoiceRangeCard.tsx';
import { TelemetryCard } from './settings/TelemetryCard.tsx';
import type { ScreenProps } from './types.ts';
import './screen.css';
import './Settings.css';

export interface SettingsScreenProps extends ScreenProps {
  engine?: AudioEngine;
  /** The shell's watch of the offline copy, on the browser line. */
  updates?: UpdateWatch;
  onApplyUpdate?: () => void;
  /** The signed-in account, whose grants open the assistance; the page's own unless given. */
  session?: AccountSession;
}

const save = (changes: Partial<Settings>) => learnerStore.updateSettings(changes);

function Switch({ label, checked, onChange, testId }: { label: string; checked: boolean; onChange: (on: boolean) => void; testId?: string }) {
  return (
    <label class="settings__switch">
      <input
        type="checkbox"
        role="switch"
        data-testid={testId}
        checked={checked}
        onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <span>{label}</span>
    </label>
  );
}

function InstrumentCard({ settings }: { settings: Settings }) {
  const current = instrumentById(settings.instrumentId);
  const now = Date.now();
  return (
    <section class="card settings__card" aria-labelledby="settings-instrument-head">
      <h2 id="settings-instrument-head" class="settings__title">{appText('settings.instrument.title')}</h2>
      <p class="settings__note">{appText('settings.instrument.note')}</p>
      <div class="settings__instruments" data-testid="settings-instrument">
        {PICKER_INSTRUMENTS.map((instrument) => (
          <button
            key={instrument.id}
            type="button"
            class={`settings__instrument${instrument.id === current.id ? ' settings__instrument--on' : ''}`}
            data-instrument={instrument.id}
            aria-pressed={instrument.id === current.id}
            disabled={!instrument.available}
            onClick={() => save({ instrumentId: instrument.id })}
          >
            <span class="settings__instrument-name">{instrument.nameAr}</span>
            <span class="settings__instrument-en" lang="en" dir="ltr">
              {instrument.glossEn}
            </span>
            <span class="settings__instrument-status">{instrumentStatusLine(instrument, settings, now)}</span>
          </button>
        ))}
      </div>
      {!current.support.freePlay && <p class="settings__note">{appText('settings.instrument.noFreePlay')}</p>}
      <p class="settings__note">{appText('settings.instrument.qanunNote')}</p>
    </section>
  );
}

function TuningCard({ settings }: { settings: Settings }) {
  return (
    <section class="card settings__card" aria-labelledby="settings-tuning">
      <h2 id="settings-tuning" class="settings__title">{appText('settings.tuning.title')}</h2>
      <label class="settings__field">
        <span>{refLabel(settings.refA4, settings.digits)}</span>
        <input
          type="range"
          data-testid="settings-ref"
          min={REF_A4_RANGE.min}
          max={REF_A4_RANGE.max}
          step={1}
          value={settings.refA4}
          onInput={(e) => {
            const hz = clampWhole(Number((e.currentTarget as HTMLInputElement).value), REF_A4_RANGE.min, REF_A4_RANGE.max);
            if (hz !== null) save({ refA4: hz });
          }}
        />
      </label>
      <label class="settings__field">
        <span>{appText('settings.tuning.sixth')}</span>
        <select
          data-testid="settings-tuning"
          value={settings.tuningId}
          onChange={(e) => save({ tuningId: (e.currentTarget as HTMLSelectElement).value })}
        >
          {TUNING_PRESETS.map((preset) => (
            <option key={preset.id} value={preset.id}>
              {preset.nameAr}
            </option>
          ))}
        </select>
      </label>
      <label class="settings__field">
        <span>{bpmLabel(settings.metronomeBpm)}</span>
        <input
          type="range"
          data-testid="settings-bpm"
          min={BPM_MIN}
          max={BPM_MAX}
          step={1}
          value={settings.metronomeBpm}
          onInput={(e) => {
            const bpm = clampWhole(Number((e.currentTarget as HTMLInputElement).value), BPM_MIN, BPM_MAX);
            if (bpm !== null) save({ metronomeBpm: bpm });
          }}
        />
      </label>
    </section>
  );
}

function DigitsCard({ settings }: { settings: Settings }) {
  return (
    <section class="card settings__card" aria-labelledby="settings-digits">
      <h2 id="settings-digits" class="settings__title">{appText('settings.digits.title')}</h2>
      <div class="settings__choices">
        {(['arabic', 'western'] as const).map((digits) => (
          <button
            key={digits}
            type="button"
            data-testid={`settings-digits-${digits}`}
            class={`btn${settings.digits === digits ? ' settings__choice--on' : ' btn--ghost'}`}
            aria-pressed={settings.digits === digits}
            onClick={() => save({ digits })}
          >
            {appText(`settings.digits.${digits}`)}
          </button>
        ))}
      </div>
      <p class="settings__note">{appText('settings.digits.note')}</p>
    </section>
  );
}

/** The camera-setup assistant is opened by the service's staff per account; here the learner only reads what it does. */
function AssistCard({ session }: { session: AccountSession }) {
  const granted = useGrants(session).assist;
  return (
    <section class="card settings__card" aria-labelledby="settings-assist" data-testid="settings-assist" data-granted={granted}>
      <h2 id="settings-assist" class="settings__title">{appText('assist.settings.title')}</h2>
      <p class="settings__note">{appText('assist.settings.note')}</p>
      {granted ? (
        <>
          <p class="settings__granted">{appText('assist.settings.granted')}</p>
          <p class="notice notice--warning settings__warning">{appText('assist.settings.warning')}</p>
          <p class="settings__note">{appText('assist.settings.scope')}</p>
          <p class="settings__note">{appText('assist.settings.limit', { n: toArabicIndicDigits(ASSIST_LIMITS.perSession) })}</p>
        </>
      ) : (
        <>
          <p class="settings__text">{appText('assist.settings.notGranted')}</p>
          <p class="settings__note">{appText('assist.settings.private')}</p>
        </>
      )}
    </section>
  );
}

function DataCard() {
  const reset = () => {
    if (confirm(appText('settings.data.confirm'))) learnerStore.reset();
  };
  return (
    <section class="card settings__card" aria-labelledby="settings-data">
      <h2 id="settings-data" class="settings__title">{appText('settings.data.title')}</h2>
      <div class="settings__choices">
        <button
          type="button"
          class="btn"
          onClick={() => downloadText(dataCardFileName(new Date()), writeBackup(learnerStore))}
        >
          {appText('settings.data.backup')}
        </button>
        <button type="button" class="btn" data-testid="settings-reset" onClick={reset}>
          {appText('settings.data.reset')}
        </button>
      </div>
      <RestoreFromBackup />
    </section>
  );
}

export function SettingsScreen({ engine = bridge, updates, onApplyUpdate, session = accountSession }: SettingsScreenProps) {
  const settings = useLearnerStore().settings;
  const current = instrumentById(settings.instrumentId);
  const caps = engine.capabilities();
  const browser = caps.engine !== 'desktop';
  const signedIn = useSignedIn(session);
  const teacher = useIsTeacher(session);
  return (
    <section class="screen settings" aria-labelledby="settings-head">
      <header class="screen__head">
        <h1 id="settings-head" class="screen__title">
          {appText('settings.head')}
        </h1>
      </header>
      <InstrumentCard settings={settings} />
      {/* Where the card promises grading after one measurement, the measurement is right here. */}
      {promisesMeasuring(current) && <CalibrationWizard key={current.id} instrumentId={current.id} engine={engine} />}
      <TuningCard settings={settings} />
      <SoundCard engine={engine} />
      <DigitsCard settings={settings} />
      <section class="card settings__card" aria-labelledby="settings-camera">
        <h2 id="settings-camera" class="settings__title">{appText('settings.camera.title')}</h2>
        <p class="settings__note">{appText('settings.camera.note')}</p>
        <Switch
          label={appText('settings.camera.switch')}
          testId="settings-mirror"
          checked={settings.mirror}
          onChange={(mirror) => save({ mirror })}
        />
        {settings.mirror && <p class="settings__note">{appText('settings.camera.where')}</p>}
      </section>
      {settings.instrumentId === 'voice' && <VoiceRangeCard engine={engine} />}
      {browser && <VersionCard updates={updates} onApply={onApplyUpdate} measuresLatency={caps.measureLatency} />}
      {!browser && <UpdateCard />}
      <AssistCard session={session} />
      <TelemetryCard session={session} />
      {signedIn && <TeacherCard instrumentId={settings.instrumentId} />}
      {signedIn && teacher && <TeacherProfileCard />}
      {browser && <PermissionsCard />}
      {caps.listen && <MicCheck instrumentId={settings.instrumentId} engine={engine} session={session} />}
      <UsageCard />
      <section class="card settings__card" aria-labelledby="settings-motion">
        <h2 id="settings-motion" class="settings__title">{appText('settings.motion.title')}</h2>
        <Switch
          label={appText('settings.motion.title')}
          testId="settings-motion"
          checked={settings.reducedMotion}
          onChange={(reducedMotion) => save({ reducedMotion })}
        />
      </section>
      <section class="card settings__card" aria-labelledby="settings-unlock">
        <h2 id="settings-unlock" class="settings__title">{appText('settings.unlock.title')}</h2>
        <Switch
          label={appText('settings.unlock.switch')}
          testId="settings-unlock"
          checked={settings.unlockAllLessons}
          onChange={(unlockAllLessons) => save({ unlockAllLessons })}
        />
        <p class="settings__note">{appText('settings.unlock.note')}</p>
      </section>
      <DataCard />
    </section>
  );
}
