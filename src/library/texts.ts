// Lookups of the library's texts, laid over the shared table so the service's
// failure texts read from it as well.
import { mergeTrees, messages, text, type MessageParams } from '../messages/index.ts';
import { libraryTexts } from '../messages/library.ts';

const table = mergeTrees(messages, libraryTexts);

export function libraryText(key: string, params?: MessageParams): string {
  return text(key, params, table);
}
