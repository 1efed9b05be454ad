// The sidebar's items, in order, and which one is the current page.
import type { Instrument } from '../music/index.ts';
import type { Route, RouteName } from './route.ts';

export interface NavItem {
  route: RouteName;
  /** The feature the instrument must support, when the item has one. */
  needs?: 'tuner' | 'freePlay';
  teacherOnly?: boolean;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { route: 'journey' },
  { route: 'tuner', needs: 'tuner' },
  { route: 'freeplay', needs: 'freePlay' },
  { route: 'compose' },
  { route: 'rooms' },
  { route: 'music' },
  { route: 'progress' },
  { route: 'class', teacherOnly: true },
  { route: 'classroom' },
  { route: 'directory' },
  { route: 'settings' },
];

/** The items shown: the class only to a teacher. */
export function navItemsFor(teacher: boolean): NavItem[] {
  return NAV_ITEMS.filter((item) => !item.teacherOnly || teacher);
}

/** A lesson and an exercise are steps of the journey, so they keep it marked; practising a melody keeps composing marked. */
export function currentNavRoute(route: Route): RouteName {
  if (route.name === 'melody') return 'compose';
  return route.name === 'lesson' || route.name === 'exercise' ? 'journey' : route.name;
}

/**
 * The screens not built yet, which show only a note that they come in a later
 * version. Their items carry the unavailable dot for as long as that is so.
 */
export const COMING_SOON: ReadonlySet<RouteName> = new Set<RouteName>([]);

export function isComingSoon(route: RouteName): boolean {
  return COMING_SOON.has(route);
}

/** Unavailable items stay clickable; they only carry the mark. */
export function unavailableFor(item: NavItem, instrument: Pick<Instrument, 'support'>): boolean {
  return item.needs !== undefined && !instrument.support[item.needs];
}
