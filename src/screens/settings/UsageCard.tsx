// The development usage log: whether a session records events and attempts,
// and whether camera pictures too. Without the log there are no pictures, so
// turning it off turns them off as well.
import { learnerStore, useLearnerStore } from '../../app/learner.ts';
import { text } from '../../messages/index.ts';
import type { Settings } from '../../store/index.ts';

const t = (key: string) => text(`usage.card.${key}`);

/** The folder's paths, which would otherwise read with their slashes flipped inside the Arabic line. */
const PATH = /(usagedata\/(?:…\/frames)?)/u;

function withPaths(line: string) {
  return line.split(PATH).map((part, i) => (i % 2 === 1 ? <bdi key={i} dir="ltr">{part}</bdi> : part));
}

/** The changes a switch makes: the log off takes the pictures with it. */
export function usageSwitch(which: 'log' | 'frames', on: boolean): Partial<Settings> {
  if (which === 'frames') return { usageFrames: on };
  return on ? { usageLog: true } : { usageLog: false, usageFrames: false };
}

function UsageSwitch({ label, checked, onChange, testId }: { label: string; checked: boolean; onChange: (on: boolean) => void; testId: string }) {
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

export function UsageCard() {
  const { usageLog, usageFrames } = useLearnerStore().settings;
  const save = (which: 'log' | 'frames', on: boolean) => learnerStore.updateSettings(usageSwitch(which, on));
  const frames = usageLog && usageFrames;
  return (
    <section class="card settings__card" aria-labelledby="settings-usage" data-testid="settings-usage">
      <h2 id="settings-usage" class="settings__title">{t('title')}</h2>
      <p class="settings__note">{t('note')}</p>
      <UsageSwitch label={t('log')} testId="settings-usage-log" checked={usageLog} onChange={(on) => save('log', on)} />
      {usageLog && (
        <UsageSwitch label={t('frames')} testId="settings-usage-frames" checked={frames} onChange={(on) => save('frames', on)} />
      )}
      {frames && <p class="notice notice--warning settings__warning">{withPaths(t('framesWarning'))}</p>}
      <p class="settings__note" data-testid="settings-usage-folder">{withPaths(t('folder'))}</p>
    </section>
  );
}
