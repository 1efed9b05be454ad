import type { Route } from '../app/route.ts';

/** What every screen receives from the shell. */
export interface ScreenProps {
  /** The route's identifier (a lesson or exercise id), when it has one. */
  id?: string;
  navigate: (route: Route) => void;
}
