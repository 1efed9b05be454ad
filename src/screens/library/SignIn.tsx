// The sign-in notice of the rooms, worded for the library: the library lives
// in the account, and the way to sign in brings the learner back here.
import { accountRouteFrom, type Route } from '../../app/route.ts';
import { libraryText } from '../../library/index.ts';

export function LibrarySignIn({ from, navigate }: { from: Route; navigate: (route: Route) => void }) {
  return (
    <div class="notice library__sign-in" data-testid="library-sign-in">
      <p>{libraryText('library.signIn')}</p>
      <button type="button" class="btn btn--primary" onClick={() => navigate(accountRouteFrom(from))}>
        {libraryText('online.entry')}
      </button>
    </div>
  );
}
