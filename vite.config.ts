import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import { workletPlugin } from './src/engine/worklet/bundle.ts';
import { visionAssets } from './src/mirror/visionAssets.ts';

// What a first screen draws with, asked for by the page itself so that it
// arrives with the script instead of after it has run: the Arabic text faces
// (so the text does not jump when they swap in), and the engraver with its
// music faces, which an exercise otherwise fetched one after the other (the
// script, then once it had run the faces, then the staff) while the page's
// thread waited between them. Preloading fetches; nothing runs until a staff
// asks for it.
const FIRST_SCREEN_FONTS = [
  /amiri-(arabic|latin)-(400|700)-normal-.*\.woff2$/u,
  /noto-music-music-400-normal-.*\.woff2$/u,
  /^assets\/(bravura|gonville)-.*\.woff2$/u,
];
const FIRST_SCREEN_CHUNKS = ['vexflow'];

function preloadFirstScreen(): Plugin {
  return {
    name: 'ludra-preload-first-screen',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const bundle = context.bundle ?? {};
        const fonts = Object.keys(bundle).filter((f) => FIRST_SCREEN_FONTS.some((p) => p.test(f)));
        const chunks = Object.values(bundle).flatMap((out) =>
          out.type === 'chunk' && !out.isEntry && FIRST_SCREEN_CHUNKS.includes(out.name) ? [out.fileName] : [],
        );
        return [
          ...chunks.sort().map((file) => ({
            tag: 'link',
            attrs: { rel: 'modulepreload', href: `/${file}`, crossorigin: '' },
            injectTo: 'head' as const,
          })),
          ...fonts.sort().map((file) => ({
            tag: 'link',
            attrs: { rel: 'preload', href: `/${file}`, as: 'font', type: 'font/woff2', crossorigin: '' },
            injectTo: 'head' as const,
          })),
        ];
      },
    },
  };
}

// VexFlow's packaged music and text faces are base64 strings inside its
// script: the exercise screen's chunk was twice the size for them, and the
// page's thread stopped for a quarter of a second to read them before the
// staff could be drawn. "vexflow-font:NAME" gives the same face as a file of
// its own, fetched and decoded beside the page's work instead.
function vexflowFontFiles(): Plugin {
  const PREFIX = 'vexflow-font:';
  let building = false;
  return {
    name: 'ludra-vexflow-fonts',
    configResolved(config) {
      building = config.command === 'build';
    },
    resolveId(id) {
      return id.startsWith(PREFIX) ? `\0${id}` : null;
    },
    load(id) {
      if (!id.startsWith(`\0${PREFIX}`)) return null;
      const name = id.slice(PREFIX.length + 1);
      if (!/^[a-z]+$/u.test(name)) throw new Error(`no VexFlow face called ${name}`);
      const source = readFileSync(resolve(import.meta.dirname, `node_modules/vexflow/build/esm/src/fonts/${name}.js`), 'utf8');
      const dataUrl = /'(data:font\/woff2;[^']*)'/u.exec(source)?.[1];
      if (!dataUrl) throw new Error(`VexFlow's ${name} face is not a woff2 data address`);
      if (!building) return `export default ${JSON.stringify(dataUrl)};`;
      const bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf('base64,') + 7), 'base64');
      const ref = this.emitFile({ type: 'asset', name: `${name}.woff2`, source: bytes });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
  };
}

// The interface: public/index.html is the entry, public/static/ is copied as
// it is (the offline worker must live at the site's root), the audio worklet
// is bundled into one plain script beside it, and the build lands in
// build-web/, which our own service serves. VexFlow comes from our own entry
// of it, with only the fonts the staff uses.
export default defineConfig({
  root: resolve(import.meta.dirname, 'public'),
  publicDir: resolve(import.meta.dirname, 'public/static'),
  base: '/',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  plugins: [workletPlugin(), preloadFirstScreen(), vexflowFontFiles(), visionAssets(import.meta.dirname)],
  resolve: {
    alias: [{ find: /^vexflow$/u, replacement: resolve(import.meta.dirname, 'src/app/vexflow.js') }],
  },
  build: {
    outDir: resolve(import.meta.dirname, 'build-web'),
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 4000,
  },
  server: { fs: { allow: [resolve(import.meta.dirname)] } },
});
