// Lookups of the rooms' texts (practice rooms, friends and the lesson), laid
// over the shared table so the service's failure texts read from it as well.
import { mergeTrees, messages, text, type MessageParams } from '../../messages/index.ts';
import { roomsTexts } from '../../messages/rooms.ts';

const table = mergeTrees(messages, roomsTexts);

export function roomText(key: string, params?: MessageParams): string {
  return text(key, params, table);
}
