// The account screen: the sign-in card, and afterwards the way back to the
// screen the learner came from (carried in the route's identifier).
import { parseHash, START_ROUTE, type Route } from '../app/route.ts';
import { SignInCard } from '../components/SignInCard.tsx';
import type { AccountSession } from '../online/session.ts';
import type { ScreenProps } from './types.ts';
import './screen.css';

export interface AccountScreenProps extends ScreenProps {
  session?: AccountSession;
}

/** Where to go after signing in: the screen named by the identifier, never the account screen itself. */
export function returnRoute(id: string | undefined): Route {
  if (!id) return START_ROUTE;
  const route = parseHash(`#/${id}`);
  return route.name === 'account' ? START_ROUTE : route;
}

export function AccountScreen({ id, navigate, session }: AccountScreenProps) {
  return (
    <section class="screen account">
      <SignInCard session={session} onSignedIn={() => navigate(returnRoute(id))} />
    </section>
  );
}
