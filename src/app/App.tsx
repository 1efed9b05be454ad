// The shell: sidebar, the current screen inside its error boundary, and the
// tools panel; it keeps the engine in step with the settings and, on the
// browser line, watches for updates of the offline copy.
import { useEffect } from 'preact/hooks';
import { bridge } from '../engine/bridge.ts';
import type { AudioEngine } from '../engine/types.ts';
import { ExerciseScreen } from '../screens/Exercise.tsx';
import { JourneyScreen } from '../screens/Journey.tsx';
import { LessonScreen } from '../screens/Lesson.tsx';
import { ProgressScreen } from '../screens/Progress.tsx';
import { ComingSoon } from './ComingSoon.tsx';
import { useEngineSync } from './engineSync.ts';
import { navigate, useRoute, type Route } from './route.ts';
import { ScreenBoundary } from './ScreenBoundary.tsx';
import { Sidebar } from './Sidebar.tsx';
import { ToolsPanel } from './ToolsPanel.tsx';
import { startBrowserUpdates, type HoldSource } from './updates.ts';
import './App.css';

function ScreenFor({ route }: { route: Route }) {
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
    default:
      return <ComingSoon {...props} route={route.name} />;
  }
}

export function App({ engine = bridge }: { engine?: AudioEngine & HoldSource }) {
  const route = useRoute();
  useEngineSync(engine);

  // The browser line keeps an offline copy; the desktop program updates itself.
  // The development server serves files that change on every save, so it gets none.
  useEffect(() => {
    if (engine.capabilities().engine === 'desktop' || import.meta.env.DEV) return;
    const watch = startBrowserUpdates(engine);
    return () => watch.stop();
  }, [engine]);

  // A new screen starts at its top.
  useEffect(() => {
    window.scrollTo?.(0, 0);
  }, [route.name, route.id]);

  return (
    <div class="shell">
      <Sidebar route={route} navigate={navigate} />
      <main class={`main${route.name === 'classroom' ? ' main--room' : ''}`} id="main">
        <ScreenBoundary key={`${route.name}/${route.id ?? ''}`} onBack={() => navigate({ name: 'journey' })}>
          <ScreenFor route={route} />
        </ScreenBoundary>
      </main>
      <ToolsPanel engine={engine} />
    </div>
  );
}
