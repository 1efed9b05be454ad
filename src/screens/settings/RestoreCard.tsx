// Restoring progress from a backup, on the settings data card: the file is
// read, what it would change is shown, and only on confirmation is it joined
// to the store. Nothing is written before then, and nothing is removed.
import { chosenFileText } from './download.ts';
import { useRef, useState } from 'preact/hooks';
import { learnerStore } from '../../app/learner.ts';
import { toArabicIndicDigits } from '../../music/index.ts';
import {
  BACKUP_FILE_ACCEPT,
  mergeBackup,
  readBackupToRestore,
  restoreAddsAnything,
  restoreFromBackup,
  takeInMessage,
  type BackupToRestore,
  type LearnerStore,
  type RestoreSummary,
} from '../../store/index.ts';
import { restoreText } from './restoreTexts.ts';

type Step =
  | { kind: 'idle' }
  | { kind: 'preview'; backup: BackupToRestore; summary: RestoreSummary }
  | { kind: 'done' }
  | { kind: 'warning'; message: string };

const COUNTED = ['lessons', 'attempts', 'reviews', 'days', 'melodies'] as const;

export function RestoreFromBackup({ store = learnerStore }: { store?: LearnerStore }) {
  const [step, setStep] = useState<Step>({ kind: 'idle' });
  const [withSettings, setWithSettings] = useState(false);
  const picker = useRef<HTMLInputElement>(null);

  const choose = async (input: HTMLInputElement) => {
    const chosen = await chosenFileText(input);
    if (!chosen) return;
    if ('failure' in chosen) {
      setStep({ kind: 'warning', message: takeInMessage(chosen) });
      return;
    }
    const fileText = chosen.text;
    const reading = readBackupToRestore(fileText);
    if ('failure' in reading) {
      setStep({ kind: 'warning', message: takeInMessage(reading) });
      return;
    }
    const { summary } = mergeBackup(store.getStore(), reading.backup, { settings: false, now: store.now() });
    setWithSettings(false);
    setStep({ kind: 'preview', backup: reading.backup, summary });
  };

  const confirm = (backup: BackupToRestore) => {
    const result = restoreFromBackup(store, backup, { settings: withSettings });
    setStep('failure' in result ? { kind: 'warning', message: restoreText('saveFailed') } : { kind: 'done' });
  };

  return (
    <div class="settings__restore" data-testid="settings-restore">
      <input
        ref={picker}
        type="file"
        accept={BACKUP_FILE_ACCEPT}
        hidden
        data-testid="settings-restore-file"
        onChange={(e) => void choose(e.currentTarget as HTMLInputElement)}
      />
      {step.kind !== 'preview' && (
        <>
          <div class="settings__choices">
            <button type="button" class="btn" onClick={() => picker.current?.click()}>
              {restoreText('open')}
            </button>
          </div>
          <p class="settings__note">{restoreText('help')}</p>
        </>
      )}
      {step.kind === 'warning' && (
        <p class="notice notice--warning" role="alert" data-testid="settings-restore-message">
          {step.message}
        </p>
      )}
      {step.kind === 'done' && (
        <p class="settings__note" role="status" data-testid="settings-restore-message">
          {restoreText('done')}
        </p>
      )}
      {step.kind === 'preview' && (
        <Preview
          summary={step.summary}
          savedAt={step.backup.savedAt}
          withSettings={withSettings}
          onSettings={setWithSettings}
          onConfirm={() => confirm(step.backup)}
          onCancel={() => setStep({ kind: 'idle' })}
        />
      )}
    </div>
  );
}

/** The day a backup was written, in words ("١٧ ديسمبر ٢٠٢٦"): digits joined by hyphens reorder in a right-to-left line. */
function savedDate(savedAt: string | null): string | null {
  const time = savedAt === null ? NaN : Date.parse(savedAt);
  if (Number.isNaN(time)) return null;
  return new Date(time).toLocaleDateString('ar-u-nu-arab', { day: 'numeric', month: 'long', year: 'numeric' });
}

function Preview(props: {
  summary: RestoreSummary;
  savedAt: string | null;
  withSettings: boolean;
  onSettings: (on: boolean) => void;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const { summary, savedAt, withSettings } = props;
  const adds = restoreAddsAnything(summary);
  const date = savedDate(savedAt);
  return (
    <div class="settings__restore-preview" data-testid="settings-restore-preview">
      {adds ? (
        <>
          <p class="settings__note">{date !== null ? restoreText('headSaved', { date }) : restoreText('head')}</p>
          <ul class="settings__restore-counts">
            {COUNTED.map((key) => (
              <li key={key} data-count={key}>
                {restoreText(key)}: <strong>{toArabicIndicDigits(summary[key])}</strong>
              </li>
            ))}
          </ul>
        </>
      ) : (
        <p class="settings__note">{restoreText('nothing')}</p>
      )}
      {summary.settingsDiffer && (
        <>
          <label class="settings__switch">
            <input
              type="checkbox"
              data-testid="settings-restore-settings"
              checked={withSettings}
              onChange={(e) => props.onSettings((e.currentTarget as HTMLInputElement).checked)}
            />
            <span>{restoreText('settings')}</span>
          </label>
          <p class="settings__note">{restoreText('settingsNote')}</p>
        </>
      )}
      <div class="settings__choices">
        <button type="button" class="btn btn--primary" disabled={!adds && !withSettings} onClick={props.onConfirm}>
          {restoreText('confirm')}
        </button>
        <button type="button" class="btn btn--ghost" onClick={props.onCancel}>
          {restoreText('cancel')}
        </button>
      </div>
    </div>
  );
}
