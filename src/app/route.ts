// Every screen is addressable in the URL hash by route name and identifier
// (#/journey, #/lesson/u0-l1-staff, #/exercise/u0-e8-play-do-major), so that
// reload, links and the back button work.
import { useEffect, useState } from 'preact/hooks';

export const ROUTE_NAMES = [
  'journey',
  'lesson',
  'exercise',
  'tuner',
  'freeplay',
  'compose',
  'melody',
  'rooms',
  'music',
  'progress',
  'class',
  'classroom',
  'directory',
  'settings',
  'account',
] as const;

export type RouteName = (typeof ROUTE_NAMES)[number];

export interface Route {
  name: RouteName;
  id?: string;
}

export const START_ROUTE: Route = { name: 'journey' };

/** "#/lesson/u0-l1-staff" → {name: "lesson", id: "u0-l1-staff"}; anything unknown is the journey. */
export function parseHash(hash: string): Route {
  const path = hash.replace(/^#\/?/u, '');
  const [rawName, ...rest] = path.split('/');
  const name = decodeURIComponent(rawName ?? '');
  if (!(ROUTE_NAMES as readonly string[]).includes(name)) return START_ROUTE;
  const id = rest.length > 0 ? decodeURIComponent(rest.join('/')) : '';
  return id ? { name: name as RouteName, id } : { name: name as RouteName };
}

export function formatHash(route: Route): string {
  return route.id ? `#/${route.name}/${encodeURIComponent(route.id)}` : `#/${route.name}`;
}

/** The account screen, remembering the screen to return to after signing in. */
export function accountRouteFrom(route: Route): Route {
  if (route.name === 'account') return route;
  return { name: 'account', id: formatHash(route).replace(/^#\//u, '') };
}

export function navigate(route: Route): void {
  const hash = formatHash(route);
  if (location.hash !== hash) location.hash = hash;
}

/** Told when the open screen renamed its address in place; a hash change is another screen. */
const RENAMED = 'ludra:route-renamed';

/**
 * The open screen now shows a record with an address of its own (a melody
 * just saved): the current history entry takes that address, so reload and
 * the back button find it, and the screen stays open with all it holds.
 */
export function renameRoute(route: Route): void {
  const hash = formatHash(route);
  if (location.hash === hash) return;
  history.replaceState(history.state, '', hash);
  window.dispatchEvent(new Event(RENAMED));
}

export interface CurrentRoute {
  route: Route;
  /** Changes only when another screen opens, not when the open one renames its address. */
  screen: number;
}

/** The current route, following the hash. */
export function useRoute(): CurrentRoute {
  const [current, setCurrent] = useState<CurrentRoute>(() => ({ route: parseHash(location.hash), screen: 0 }));
  useEffect(() => {
    const follow = () =>
      setCurrent((c) => {
        const route = parseHash(location.hash);
        return formatHash(route) === formatHash(c.route) ? c : { route, screen: c.screen + 1 };
      });
    const rename = () => setCurrent((c) => ({ route: parseHash(location.hash), screen: c.screen }));
    window.addEventListener('hashchange', follow);
    window.addEventListener(RENAMED, rename);
    follow();
    return () => {
      window.removeEventListener('hashchange', follow);
      window.removeEventListener(RENAMED, rename);
    };
  }, []);
  return current;
}
