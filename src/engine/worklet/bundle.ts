// Build-time only (Node): bundles the worklet processor and the module driver
// it imports into one classic script with no imports, because the audio
// worklet scope cannot be relied on to load modules. The interface's build and
// dev server serve it at the address the page loads.
import { fileURLToPath } from 'node:url';
import { build, type Plugin } from 'vite';

/** Where the page loads the worklet, relative to the site's root. */
export const WORKLET_FILE = 'ludra-processor.js';

const ENTRY = fileURLToPath(new URL('./processor.ts', import.meta.url));

/** The bundled worklet's source text. */
export async function bundleWorklet(): Promise<string> {
  const result = await build({
    configFile: false,
    publicDir: false,
    logLevel: 'warn',
    build: {
      write: false,
      target: 'es2022',
      // Readable in the browser's debugger; the file is small.
      minify: false,
      rolldownOptions: {
        input: ENTRY,
        output: { format: 'iife', strict: true, entryFileNames: WORKLET_FILE },
      },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  const chunks = outputs.flatMap((o) => ('output' in o ? o.output : [])).filter((c) => c.type === 'chunk');
  if (chunks.length !== 1) throw new Error(`the worklet bundled into ${chunks.length} scripts, not one`);
  return chunks[0].code;
}

/** Emits the bundled worklet with the interface's build, and serves it fresh from the dev server. */
export function workletPlugin(): Plugin {
  return {
    name: 'ludra-worklet',
    async generateBundle() {
      this.emitFile({ type: 'asset', fileName: WORKLET_FILE, source: await bundleWorklet() });
    },
    configureServer(server) {
      server.middlewares.use(`/${WORKLET_FILE}`, (_req, res, next) => {
        bundleWorklet().then((code) => {
          res.setHeader('Content-Type', 'text/javascript; charset=utf-8');
          res.setHeader('Cache-Control', 'no-cache');
          res.end(code);
        }, next);
      });
    },
  };
}
