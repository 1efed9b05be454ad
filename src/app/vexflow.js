// What the interface's build takes for "vexflow": the package's own entry
// with only the fonts the staff uses (Bravura and Gonville for the music; the
// staff's words are our own, in the page's face, so VexFlow's text face
// Academico is not fetched), leaving out Petaluma and Petaluma Script,
// which would more than half again the chunk the exercise screen waits for.
// The faces come as files of their own (see vite.config.ts), not as the
// package's base64 strings inside this script.
// Plain script and reached by path, since the package exports no deeper files;
// the tests keep the full package.
import { VexFlow } from '../../node_modules/vexflow/build/esm/src/vexflow.js';
import { Font } from '../../node_modules/vexflow/build/esm/src/font.js';
import Bravura from 'vexflow-font:bravura';
import Gonville from 'vexflow-font:gonville';

// A font that fails to load is the staff's to report when it measures.
Promise.allSettled([
  Font.load('Bravura', Bravura, { display: 'block' }),
  Font.load('Gonville', Gonville, { display: 'block' }),
]);
VexFlow.BUILD.INFO = 'vexflow';
VexFlow.setFonts('Bravura', 'Gonville');

export * from '../../node_modules/vexflow/build/esm/src/index.js';
export default VexFlow;
