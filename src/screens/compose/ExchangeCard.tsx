// The melody exchange card: the learner's melodies written to a file, and the
// melodies of such a file (from another machine or a friend) added as copies.
import { useRef, useState } from 'preact/hooks';
import { learnerStore, useLearnerStore } from '../../app/learner.ts';
import { text } from '../../messages/index.ts';
import { BACKUP_FILE_ACCEPT, melodyExchangeFileName, takeInMelodies, takeInMessage, writeBackup } from '../../store/index.ts';
import { chosenFileText, downloadText } from '../settings/download.ts';
import { composeText } from './texts.ts';

export function ExchangeCard() {
  const { melodies } = useLearnerStore();
  const picker = useRef<HTMLInputElement>(null);
  const [said, setSaid] = useState<{ text: string; warning: boolean } | null>(null);

  const choose = async (input: HTMLInputElement) => {
    const chosen = await chosenFileText(input);
    if (!chosen) return;
    if ('failure' in chosen) {
      setSaid({ text: takeInMessage(chosen), warning: true });
      return;
    }
    const fileText = chosen.text;
    const result = takeInMelodies(learnerStore, fileText);
    if ('added' in result && learnerStore.health().saveFailed) {
      setSaid({ text: composeText('compose.exchange.saveFailed'), warning: true });
      return;
    }
    setSaid({ text: takeInMessage(result), warning: 'failure' in result });
  };

  return (
    <div class="card compose__exchange" data-testid="compose-exchange">
      <h2 class="compose__card-title">{text('melodyExchange.title')}</h2>
      <p class="compose__note">{text('melodyExchange.help')}</p>
      <div class="compose__save-row">
        <button
          type="button"
          class="btn"
          data-testid="compose-exchange-save"
          disabled={melodies.length === 0}
          onClick={() => downloadText(melodyExchangeFileName(new Date()), writeBackup(learnerStore))}
        >
          {text('melodyExchange.save')}
        </button>
        <button type="button" class="btn" data-testid="compose-exchange-take" onClick={() => picker.current?.click()}>
          {text('melodyExchange.takeIn')}
        </button>
        <input
          ref={picker}
          type="file"
          accept={BACKUP_FILE_ACCEPT}
          hidden
          data-testid="compose-exchange-file"
          onChange={(e) => void choose(e.currentTarget as HTMLInputElement)}
        />
      </div>
      {said && (
        <p class={`notice${said.warning ? ' notice--warning' : ''}`} role="status" data-testid="compose-exchange-note">
          {said.text}
        </p>
      )}
    </div>
  );
}
