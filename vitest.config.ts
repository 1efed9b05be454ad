import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    // The parity and command-line tests start the native tool and tsx child processes.
    testTimeout: 60_000,
  },
});
