// The shell: sidebar, the current screen inside its error boundary, and the
// tools panel; it keeps the engine in step with the settings and, on the
// browser line, watches for updates of the offline copy.
import { useEffect, useRef, useState } from 'preact/hooks';
import { bridge } from '../engine/bridge.ts';
import type { AudioEngine } from '../engine/types.ts';
import { ExerciseScreen } from '../screens/Exercise.tsx';
import { JourneyScreen } from '../screens/Journey.tsx';
import { LessonScreen } from '../screens/Lesson.tsx';
import { AccountScreen } from '../screens/Account.tsx';
import type { AccountSession } from '../online/session.ts';
import { accountSession, callService } from '../online/service.ts';
import { startProgressSync } from '../teaching/page.ts';
import { setHostTarget } from '../updates/target.ts';
import { ComingSoon } from './ComingSoon.tsx';
import { useEngineSync } from './engineSync.ts';
import { lazyScreen } from './lazyScreen.tsx';
import { navigate, useRoute, type Route } from './route.ts';
import { ScreenBoundary } from './ScreenBoundary.tsx';
import { Sidebar } from './Sidebar.tsx';
import { StoreNotice } from './StoreNotice.tsx';
import { ToolsPanel } from './ToolsPanel.tsx';
import { appText } from './texts.ts';
import { startBrowserUpdates, type HoldSource, type UpdateWatch } from './updates.ts';
import { usageRecorder } from '../usage/page.ts';
import type { UsageRecorder } from '../usage/recorder.ts';
import { useUsageSession } from '../usage/session.ts';
import './App.css';

// The learning flow (journey, lesson, exercise) and the sign-in come with the
// shell; the other screens come when first opened.
const ProgressScreen = lazyScreen(() => import('../screens/Progress.tsx').then((m) => m.ProgressScreen));
const SettingsScreen = lazyScreen(() => import('../screens/Settings.tsx').then((m) => m.SettingsScreen));
const TunerScreen = lazyScreen(() => import('../screens/Tuner.tsx').then((m) => m.TunerScreen));
const FreePlayScreen = lazyScreen(() => import('../screens/FreePlay.tsx').then((m) => m.FreePlayScreen));
const ComposeScreen = lazyScreen(() => import('../screens/Compose.tsx').then((m) => m.ComposeScreen));
const MelodyScreen = lazyScreen(() => import('../screens/Melody.tsx').then((m) => m.MelodyScreen));
const RoomsScreen = lazyScreen(() => import('../screens/Rooms.tsx').then((m) => m.RoomsScreen));
const ClassroomScreen = lazyScreen(() => import('../screens/Classroom.tsx').then((m) => m.ClassroomScreen));
const LibraryScreen = lazyScreen(() => import('../screens/Library.tsx').then((m) => m.LibraryScreen));
const ClassScreen = lazyScreen(() => import('../screens/Class.tsx').then((m) => m.ClassScreen));
const DirectoryScreen = lazyScreen(() => import('../screens/Directory.tsx').then((m) => m.DirectoryScreen));

function ScreenFor({ route, updates, account }: { route: Route; updates: UpdateWatch | null; account: AccountSession }) {
  const props = { id: route.id, navigate };
  switch (route.name) {
    case 'journey':
      return <JourneyScreen {...props} />;
    case 'lesson':
      return <LessonScreen {...props} />;
    case 'exercise':
      return <ExerciseScreen {...props} />;
    case 'progress':
      return <ProgressScreen {...props} />;
    case 'tuner':
      return <TunerScreen {...props} />;
    case 'freeplay':
      return <FreePlayScreen {...props} />;
    case 'compose':
      return <ComposeScreen {...props} />;
    case 'melody':
      return <MelodyScreen {...props} />;
    case 'rooms':
      return <RoomsScreen {...props} />;
    case 'classroom':
      return <ClassroomScreen {...props} />;
    case 'music':
      return <LibraryScreen {...props} />;
    case 'class':
      return <ClassScreen {...props} session={account} />;
    case 'directory':
      return <DirectoryScreen {...props} session={account} />;
    case 'account':
      return <AccountScreen {...props} session={account} />;
    default:
      return route.name === 'settings' ? (
        <SettingsScreen {...props} updates={updates ?? undefined} />
      ) : (
        <ComingSoon {...props} route={route.name} />
      );
  }
}

export function App({
  engine = bridge,
  account = accountSession,
  usage = usageRecorder,
}: {
  engine?: AudioEngine & HoldSource;
  account?: AccountSession;
  usage?: UsageRecorder;
}) {
  const { route, screen } = useRoute();
  // The session opens before the first screen is recorded in it.
  useUsageSession(usage);
  useEffect(() => usage.event('navigate', route.id ? { to: route.name, id: route.id } : { to: route.name }), [screen]);
  useEngineSync(engine);

  // The teacher flag starts from the token and the cache; the service has the last word, asked once.
  useEffect(() => account.refreshOnce(), [account]);

  // The desktop host names the platform it was built for; the update card wants its installer.
  useEffect(() => {
    if (engine.capabilities().engine !== 'desktop') return;
    void callService<{ target?: unknown }>('update_target').then((answer) => {
      if (answer.ok && typeof answer.value?.target === 'string') setHostTarget(answer.value.target);
    });
  }, [engine]);

  // The figures a learner shares with a teacher go out from here, whatever screen is open.
  useEffect(() => startProgressSync(), []);

  // The browser line keeps an offline copy; the desktop program updates itself.
  // The development server serves files that change on every save, so it gets none.
  const [updates, setUpdates] = useState<UpdateWatch | null>(null);
  useEffect(() => {
    if (engine.capabilities().engine === 'desktop' || import.meta.env.DEV) return;
    const watch = startBrowserUpdates(engine);
    setUpdates(watch);
    return () => watch.stop();
  }, [engine]);

  // A new screen starts at its top, and the focus goes to its heading: the
  // control that led there is usually gone, and the focus would fall to the body.
  const mainRef = useRef<HTMLElement>(null);
  const firstRoute = useRef(true);
  useEffect(() => {
    window.scrollTo?.(0, 0);
    if (firstRoute.current) {
      firstRoute.current = false;
      return;
    }
    return mainRef.current ? focusScreenWhenDrawn(mainRef.current) : undefined;
  }, [screen]);

  return (
    <div class="shell">
      <a
        class="skip-link"
        href="#main"
        onClick={(event) => {
          // The hash names screens: following the link would leave this one.
          event.preventDefault();
          if (mainRef.current) focusScreen(mainRef.current);
        }}
      >
        {appText('nav.skip')}
      </a>
      <Sidebar route={route} navigate={navigate} account={account} />
      <main ref={mainRef} class={`main${route.name === 'classroom' ? ' main--room' : ''}`} id="main" tabIndex={-1}>
        <StoreNotice />
        <ScreenBoundary key={screen} where={route.name} usage={usage} onBack={() => navigate({ name: 'journey' })}>
          <ScreenFor route={route} updates={updates} account={account} />
        </ScreenBoundary>
      </main>
      <ToolsPanel engine={engine} />
    </div>
  );
}

/** Focuses the screen's heading, or the main area when the screen has none. */
export function focusScreen(main: HTMLElement): void {
  const heading = main.querySelector<HTMLElement>('h1');
  if (heading && !heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
  (heading ?? main).focus({ preventScroll: true });
}

/** How long a screen that loads on first use may take before the main area gets the focus instead. */
const HEADING_WAIT_MS = 4000;

/**
 * Focuses the screen's heading once it is drawn: a screen that loads on first
 * use draws it a moment later. Returns a function that stops waiting.
 */
function focusScreenWhenDrawn(main: HTMLElement): () => void {
  const drawn = () => main.querySelector('h1, .screen, .screen-error') !== null;
  if (drawn()) {
    focusScreen(main);
    return () => {};
  }
  const observer = new MutationObserver(() => {
    if (!drawn()) return;
    stop();
    focusScreen(main);
  });
  const timer = setTimeout(() => {
    stop();
    focusScreen(main);
  }, HEADING_WAIT_MS);
  const stop = () => {
    observer.disconnect();
    clearTimeout(timer);
  };
  observer.observe(main, { childList: true, subtree: true });
  return stop;
}
