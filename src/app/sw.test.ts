// The offline worker runs in the browser only; here it runs in a small
// sandbox with stand-ins for the worker's globals, the caches and the network.
import { readFileSync } from 'node:fs';
import { runInNewContext } from 'node:vm';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const SOURCE = readFileSync(new URL('../../public/static/sw.js', import.meta.url), 'utf8');
const ORIGIN = 'https://ludra.test';

class FakeResponse {
  type = 'basic';
  constructor(
    readonly body: string,
    readonly status = 200,
  ) {}
  get ok() {
    return this.status >= 200 && this.status < 300;
  }
  clone() {
    return new FakeResponse(this.body, this.status);
  }
  async text() {
    return this.body;
  }
}

type Handler = (event: { request?: unknown; data?: unknown; respondWith?(r: Promise<unknown>): void; waitUntil?(p: Promise<unknown>): void }) => void;

function workerSandbox(site: Record<string, string>) {
  const stores = new Map<string, Map<string, FakeResponse>>();
  let online = true;
  const fetched: string[] = [];
  const pathOf = (request: unknown) => new URL(typeof request === 'string' ? request : (request as { url: string }).url, ORIGIN).pathname;
  const fetch = vi.fn(async (request: unknown) => {
    const path = pathOf(request);
    fetched.push(path);
    if (!online) throw new TypeError('Failed to fetch');
    return path in site ? new FakeResponse(site[path]) : new FakeResponse('not found', 404);
  });
  const open = async (name: string) => {
    if (!stores.has(name)) stores.set(name, new Map());
    const store = stores.get(name)!;
    return {
      match: async (request: unknown) => store.get(pathOf(request)),
      put: async (request: unknown, response: FakeResponse) => void store.set(pathOf(request), response),
      add: async (request: unknown) => {
        const response = await fetch(request);
        if (!response.ok) throw new TypeError('bad response');
        store.set(pathOf(request), response);
      },
    };
  };
  const handlers = new Map<string, Handler>();
  const skipWaiting = vi.fn();
  const self = {
    location: { origin: ORIGIN },
    addEventListener: (type: string, handler: Handler) => handlers.set(type, handler),
    skipWaiting,
    clients: { claim: vi.fn(async () => {}) },
  };
  runInNewContext(SOURCE, {
    self,
    caches: { open, keys: async () => [...stores.keys()], delete: async (name: string) => stores.delete(name) },
    fetch,
    URL,
    Set,
    Promise,
  });

  async function wait(type: string) {
    let done: Promise<unknown> = Promise.resolve();
    handlers.get(type)!({ waitUntil: (p) => void (done = p) });
    await done;
  }
  /** Undefined when the worker leaves the request to the browser. */
  async function request(path: string, mode = 'cors') {
    let answer: Promise<unknown> | undefined;
    handlers.get('fetch')!({ request: { method: 'GET', url: ORIGIN + path, mode }, respondWith: (r) => void (answer = r) });
    return answer ? ((await answer) as FakeResponse) : undefined;
  }
  return {
    stores,
    fetched,
    skipWaiting,
    wait,
    request,
    message: (data: unknown) => handlers.get('message')!({ data }),
    setOnline: (on: boolean) => void (online = on),
  };
}

const SITE = {
  '/': '<script type="module" crossorigin src="/assets/index-a1.js"></script><link rel="stylesheet" href="/assets/index-b2.css">',
  '/assets/index-a1.js': 'app',
  '/assets/index-b2.css': 'css',
  '/assets/vexflow-c3.js': 'engraver',
  '/ludra-processor.js': 'worklet',
  '/icon.svg': '<svg/>',
};

describe('offline worker', () => {
  let worker: ReturnType<typeof workerSandbox>;
  beforeEach(async () => {
    worker = workerSandbox({ ...SITE });
    await worker.wait('install');
  });

  it('keeps the page and the files it names at install, skipping files that are missing', async () => {
    const cached = [...worker.stores.get('ludra-shell-v1')!.keys()].sort();
    expect(cached).toEqual(['/', '/assets/index-a1.js', '/assets/index-b2.css', '/icon.svg', '/ludra-processor.js']);
  });

  it('opens the application offline', async () => {
    worker.setOnline(false);
    expect((await worker.request('/', 'navigate'))?.body).toBe(SITE['/']);
    expect((await worker.request('/index.html', 'navigate'))?.body).toBe(SITE['/']);
    expect((await worker.request('/assets/index-a1.js'))?.body).toBe('app');
    expect((await worker.request('/ludra-processor.js'))?.body).toBe('worklet');
  });

  it('serves hashed files from the cache and keeps the ones fetched later', async () => {
    worker.fetched.length = 0;
    await worker.request('/assets/index-a1.js');
    expect(worker.fetched).toEqual([]);
    await worker.request('/assets/vexflow-c3.js');
    worker.setOnline(false);
    expect((await worker.request('/assets/vexflow-c3.js'))?.body).toBe('engraver');
  });

  it('fetches the page fresh whenever the network answers', async () => {
    const fresh = workerSandbox({ ...SITE });
    await fresh.wait('install');
    fresh.fetched.length = 0;
    await fresh.request('/', 'navigate');
    expect(fresh.fetched).toEqual(['/']);
  });

  it('leaves the service, downloads and other pages to the network', async () => {
    for (const path of ['/api/rooms', '/dl/ludra.exe', '/__usage', '/sw.js', '/download']) {
      expect(await worker.request(path, path === '/download' ? 'navigate' : 'cors')).toBeUndefined();
    }
  });

  it('takes over only when the page says so, and clears older caches', async () => {
    await worker.wait('activate');
    expect(worker.skipWaiting).not.toHaveBeenCalled();
    worker.message('something else');
    expect(worker.skipWaiting).not.toHaveBeenCalled();
    worker.message('ludra:activate');
    expect(worker.skipWaiting).toHaveBeenCalledTimes(1);
    worker.stores.set('ludra-shell-v0', new Map());
    worker.stores.set('someone-else', new Map());
    await worker.wait('activate');
    expect([...worker.stores.keys()].sort()).toEqual(['ludra-shell-v1', 'someone-else']);
  });
});
