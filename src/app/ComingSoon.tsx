// The screens of later versions: an honest note, and the way back.
import type { ScreenProps } from '../screens/types.ts';
import type { RouteName } from './route.ts';
import { appText } from './texts.ts';
import '../screens/screen.css';

const TITLED: ReadonlySet<RouteName> = new Set(['tuner', 'freeplay', 'compose', 'rooms', 'music', 'class', 'classroom', 'directory', 'settings']);

export function ComingSoon({ route, navigate }: ScreenProps & { route: RouteName }) {
  return (
    <section class="screen coming-soon" aria-labelledby="coming-soon-title">
      {TITLED.has(route) && (
        <h1 id="coming-soon-title" class="screen__title">
          {appText(`nav.${route}`)}
        </h1>
      )}
      <p class="coming-soon__text">{appText('comingSoon.text')}</p>
      <button type="button" class="btn btn--primary" onClick={() => navigate({ name: 'journey' })}>
        <span aria-hidden="true">→ </span>
        {appText('comingSoon.back')}
      </button>
    </section>
  );
}
