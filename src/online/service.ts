// The page's one service client and account, wired to the page: the desktop
// host through the engine bridge when the page runs inside it, otherwise the
// page's own fetch and local storage.
import { bridge } from '../engine/bridge.ts';
import { Accounts } from './accounts.ts';
import { ServiceClient } from './client.ts';
import { AccountSession } from './session.ts';
import type { ServiceArgs, ServiceResult } from './types.ts';

function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export const serviceClient = new ServiceClient({
  host: () => (bridge.capabilities().engine === 'desktop' ? bridge : null),
  fetch: (url, init) => globalThis.fetch(url, init),
  storage: pageStorage,
});

export const accountSession = new AccountSession(new Accounts(serviceClient));

export function callService<T = unknown>(command: string, args: ServiceArgs = {}): Promise<ServiceResult<T>> {
  return serviceClient.callService<T>(command, args);
}

export function callWithToken<T = unknown>(command: string, payload?: unknown): Promise<ServiceResult<T>> {
  return serviceClient.callWithToken<T>(command, payload);
}
