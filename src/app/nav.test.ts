import { describe, expect, it } from 'vitest';
import { currentNavRoute } from './nav.ts';
import type { Route } from './route.ts';

describe('the sidebar item marked current', () => {
  it.each<[Route, string]>([
    [{ name: 'lesson', id: 'u0-l1-staff' }, 'journey'],
    [{ name: 'exercise', id: 'u0-e1' }, 'journey'],
    [{ name: 'melody', id: 'm1' }, 'compose'],
    [{ name: 'melody' }, 'compose'],
    [{ name: 'tuner' }, 'tuner'],
  ])('%o keeps %s marked', (route, marked) => {
    expect(currentNavRoute(route)).toBe(marked);
  });
});
