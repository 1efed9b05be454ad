// A stand-in for the teaching commands: each answers from a handler the test
// sets (an empty success otherwise), and every call is kept in order.
import type { ServiceResult } from '../online/types.ts';
import type { TeachingService } from './page.ts';

type Handler = (args: Record<string, unknown>) => ServiceResult<unknown> | Promise<ServiceResult<unknown>>;

export function fakeTeachingService(handlers: Record<string, Handler> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const answer = async (command: string, args: Record<string, unknown>) => {
    calls.push([command, args]);
    const handler = handlers[command];
    return handler ? handler(args) : { ok: true as const, value: {} };
  };
  const service: TeachingService = {
    call: (command, payload) => answer(command, (payload ?? {}) as Record<string, unknown>),
    callArgs: (command, args) => answer(command, args),
  };
  return {
    service,
    calls,
    handlers,
    commands: () => calls.map(([c]) => c),
    of: (command: string) => calls.filter(([c]) => c === command).map(([, p]) => p),
  };
}

export const ok = (value: unknown): ServiceResult<unknown> => ({ ok: true, value });
export const refused = (message: string): ServiceResult<unknown> => ({ ok: false, failure: 'failed', message });

export const teachingLink = (fields: Record<string, unknown> = {}) => ({
  id: 1,
  status: 'active',
  askedBy: 'student',
  blocked: false,
  person: { nameAr: 'الأستاذ كريم', username: 'karim' },
  instrumentId: 'oud',
  ...fields,
});
