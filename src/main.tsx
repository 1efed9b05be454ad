// The interface starts here: the fatal-error boundary, and the shell inside it.
import { render } from 'preact';
// Amiri draws every dot as part of its letter; a face that places dots as
// separate marks by vertical offsets came out with them off their letters in
// the system web view of the desktop program.
import '@fontsource/amiri/arabic-400.css';
import '@fontsource/amiri/arabic-700.css';
import '@fontsource/amiri/latin-400.css';
// Bold lines need Amiri's own bold Latin too: without it their parentheses fall
// back to another face and the bidirectional run draws them reversed.
import '@fontsource/amiri/latin-700.css';
// Musical symbols (quarter-tone accidentals, note values) in labels and texts.
import '@fontsource/noto-music/music-400.css';
import './styles/base.css';
import { App } from './app/App.tsx';
import { FatalBoundary } from './app/FatalBoundary.tsx';
import { installDiagnostics } from './app/diagnostics.ts';
import { parseHash } from './app/route.ts';
import { loadVexFlow } from './components/StaffView.tsx';

// An exercise opens on its staff, and the engraver is the largest part of
// the interface: ask for it now, while the page draws, rather than once the
// staff is on the page. Its own screen reports a failure.
if (parseHash(location.hash).name === 'exercise') loadVexFlow().catch(() => {});

render(
  <FatalBoundary>
    <App />
  </FatalBoundary>,
  document.getElementById('app')!,
);

installDiagnostics(window as unknown as Record<string, unknown>);
