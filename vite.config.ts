import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import { workletPlugin } from './src/engine/worklet/bundle.ts';

// The Arabic text faces every first screen draws with: asked for by the page
// itself, so that they arrive with the script instead of after it has run and
// laid the page out (and so that the text does not jump when they swap in).
const FIRST_SCREEN_FONTS = [/amiri-arabic-(400|700)-normal-.*\.woff2$/u, /amiri-latin-400-normal-.*\.woff2$/u];

function preloadFirstScreenFonts(): Plugin {
  return {
    name: 'ludra-preload-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const files = Object.keys(context.bundle ?? {}).filter((f) => FIRST_SCREEN_FONTS.some((p) => p.test(f)));
        return files.sort().map((file) => ({
          tag: 'link',
          attrs: { rel: 'preload', href: `/${file}`, as: 'font', type: 'font/woff2', crossorigin: '' },
          injectTo: 'head' as const,
        }));
      },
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
  plugins: [workletPlugin(), preloadFirstScreenFonts()],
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
