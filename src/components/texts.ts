// The views look their texts up in the one message table; their own group is
// merged underneath so they read right even where the table does not carry it.
import { mergeTrees, messages, text, type MessageParams } from '../messages/index.ts';
import { viewsTexts } from '../messages/views.ts';

const table = mergeTrees(viewsTexts, messages);

export function viewText(key: string, params?: MessageParams): string {
  return text(key, params, table);
}
