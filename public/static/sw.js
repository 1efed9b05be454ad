// The browser line's offline worker. It keeps the application's own files so
// that the interface opens without a network; everything else (the service's
// routes, downloads, usage records) always goes to the network untouched.
//
// Files under /assets/ carry a content hash in their names and never change,
// so they are served from the cache first. The page itself and the few files
// with fixed names are fetched fresh whenever the network answers and fall
// back to the cache only offline, so a new deployment is never hidden behind
// an old copy.
//
// A new version of this worker waits until the page tells it to take over
// ("ludra:activate"); the page does so only when no take is running.

const CACHE = 'ludra-shell-v1';
const SHELL = '/';
// Module scripts are fetched with an Origin header and servers may answer
// "Vary: Origin"; the application's own files are the same either way.
const MATCH = { ignoreVary: true };
const FIXED_FILES = new Set(['/', '/index.html', '/icon.svg', '/ludra.png', '/ludra-processor.js', '/ludra-dsp.wasm']);

self.addEventListener('install', (event) => {
  event.waitUntil(precacheShell());
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      const names = await caches.keys();
      await Promise.all(names.filter((name) => name.startsWith('ludra-') && name !== CACHE).map((name) => caches.delete(name)));
      await self.clients.claim();
    })(),
  );
});

self.addEventListener('message', (event) => {
  if (event.data === 'ludra:activate') self.skipWaiting();
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (url.pathname.startsWith('/assets/')) {
    event.respondWith(cacheFirst(request));
  } else if (FIXED_FILES.has(url.pathname)) {
    // "/" and "/index.html" are the same page: one copy serves both offline.
    event.respondWith(networkFirst(request, url.pathname === '/index.html' ? SHELL : url.pathname));
  }
});

/** The page, the files it names and the listening files, so the first visit already works offline. */
async function precacheShell() {
  const cache = await caches.open(CACHE);
  const response = await fetch(SHELL, { cache: 'no-cache' });
  if (!response.ok) return;
  const html = await response.clone().text();
  await cache.put(SHELL, response);
  const named = new Set();
  for (const match of html.matchAll(/(?:src|href)="(\/assets\/[^"?#]+)"/g)) named.add(match[1]);
  for (const path of FIXED_FILES) if (path !== SHELL && path !== '/index.html') named.add(path);
  // One missing file must not fail the install: the rest still help offline.
  await Promise.all([...named].map((path) => cache.add(path).catch(() => undefined)));
}

function cacheable(response) {
  return response && response.ok && response.type === 'basic';
}

async function cacheFirst(request) {
  const cache = await caches.open(CACHE);
  const cached = await cache.match(request, MATCH);
  if (cached) return cached;
  const response = await fetch(request);
  if (cacheable(response)) await cache.put(request, response.clone());
  return response;
}

async function networkFirst(request, key) {
  const cache = await caches.open(CACHE);
  try {
    const response = await fetch(request);
    if (cacheable(response)) await cache.put(key, response.clone());
    return response;
  } catch (error) {
    const cached = await cache.match(key, MATCH);
    if (cached) return cached;
    throw error;
  }
}
