/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The same build is served from the window's custom scheme and from the
// loopback test server, both of which answer index.html for route paths, so
// asset paths are root-absolute and the router uses plain history paths.
export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Keep every script a file of its own: the content security policy of
    // the window allows no inline script.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    // The suite's one set of time limits. A busy machine (a parallel build beside the tests)
    // can take many seconds to transform and load a lazy view the first time; the limits are
    // for a test that hangs, not for a slow one.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
})
