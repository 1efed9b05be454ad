// Where the command-line tools find the build outputs, relative to the
// repository root (this file lives in src/cli/).
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';

export const repoRoot = fileURLToPath(new URL('../..', import.meta.url));

/** The WebAssembly build of the analysis. */
export const analysisWasmPath = join(repoRoot, 'build-wasm', 'ludra-dsp.wasm');

/** The native analysis pipe tool: raw f32 samples (or --take) in, JSON event lines out. */
export const analysisPipePath = join(repoRoot, 'build', 'ludra-analysis-pipe');
