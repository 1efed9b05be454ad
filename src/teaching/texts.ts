// Lookups of the teaching texts, laid over the shared table so the service's
// failure texts read from it as well.
import { mergeTrees, messages, text, type MessageParams } from '../messages/index.ts';
import { teachingTexts } from '../messages/teaching.ts';
import { instrumentById, toArabicIndicDigits } from '../music/index.ts';

const table = mergeTrees(messages, teachingTexts);

export function teachText(key: string, params?: MessageParams): string {
  return text(key, params, table);
}

/** An instrument's Arabic name; an id the interface does not know shows as it came. */
export function instrumentName(id: string): string {
  const known = instrumentById(id);
  return known.id === id ? known.nameAr : id;
}

export const digits = (n: number | string): string => toArabicIndicDigits(n);
