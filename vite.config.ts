import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// The interface: public/index.html is the entry, public/static/ is copied as
// it is (the audio worklet must reach the browser untransformed, and the
// offline worker must live at the site's root), and the build lands in
// build-web/, which our own service serves.
export default defineConfig({
  root: resolve(import.meta.dirname, 'public'),
  publicDir: resolve(import.meta.dirname, 'public/static'),
  base: '/',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: resolve(import.meta.dirname, 'build-web'),
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 4000,
  },
  server: { fs: { allow: [resolve(import.meta.dirname)] } },
});
