// The shell and its screens look their texts up in the one message table;
// their own groups are merged underneath so they read right even where the
// table does not carry them.
import { engineTexts } from '../messages/engine.ts';
import { journeyTexts } from '../messages/journey.ts';
import { mergeTrees, messages, text, type MessageParams } from '../messages/index.ts';
import { progressTexts } from '../messages/progress.ts';
import { shellTexts } from '../messages/shell.ts';

const table = mergeTrees(shellTexts, journeyTexts, progressTexts, engineTexts, messages);

export function appText(key: string, params?: MessageParams): string {
  return text(key, params, table);
}
