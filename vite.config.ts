import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { workletPlugin } from './src/engine/worklet/bundle.ts';

// The interface: public/index.html is the entry, public/static/ is copied as
// it is (the offline worker must live at the site's root), the audio worklet
// is bundled into one plain script beside it, and the build lands in
// build-web/, which our own service serves.
export default defineConfig({
  root: resolve(import.meta.dirname, 'public'),
  publicDir: resolve(import.meta.dirname, 'public/static'),
  base: '/',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  plugins: [workletPlugin()],
  build: {
    outDir: resolve(import.meta.dirname, 'build-web'),
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 4000,
  },
  server: { fs: { allow: [resolve(import.meta.dirname)] } },
});
