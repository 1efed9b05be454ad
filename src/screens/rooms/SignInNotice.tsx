// What a learner who is not signed in sees above the rooms and the classroom,
// with the way to the account screen, which brings them back here.
import { accountRouteFrom, type Route } from '../../app/route.ts';
import { roomText } from './texts.ts';

export function SignInNotice({ from, navigate }: { from: Route; navigate: (route: Route) => void }) {
  return (
    <div class="notice rooms__sign-in">
      <p>{roomText('rooms.signIn')}</p>
      <button type="button" class="btn btn--primary" onClick={() => navigate(accountRouteFrom(from))}>
        {roomText('online.entry')}
      </button>
    </div>
  );
}
