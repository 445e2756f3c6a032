/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'

// The window opens on the projects view, whose files the page would otherwise ask for only once
// the entry script has run and the router has resolved the first route (a second wave of a dozen
// files). Their links in index.html let the engine fetch them beside the entry script: the
// scripts as module preloads, the style sheets as preloads that the view applies when it loads.
const firstViews = ['src/views/ProjectsView.vue', 'src/components/dialogs/GlobalDialogs.vue']
function preloadFirstView(): Plugin {
  return {
    name: 'zept-preload-first-view',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle = ctx.bundle
        if (!bundle) return []
        const chunks = Object.values(bundle).filter((c) => c.type === 'chunk')
        const byName = new Map(chunks.map((c) => [c.fileName, c]))
        const scripts = new Set<string>()
        const styles = new Set<string>()
        const visit = (fileName: string) => {
          const chunk = byName.get(fileName)
          if (!chunk || chunk.isEntry || scripts.has(fileName)) return
          scripts.add(fileName)
          chunk.viteMetadata?.importedCss.forEach((css) => styles.add(css))
          chunk.imports.forEach(visit)
        }
        for (const c of chunks) if (c.facadeModuleId && firstViews.some((v) => c.facadeModuleId!.endsWith(v))) visit(c.fileName)
        return [
          ...[...scripts].map((f) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` }, injectTo: 'head' as const })),
          ...[...styles].map((f) => ({ tag: 'link', attrs: { rel: 'preload', as: 'style', crossorigin: true, href: `/${f}` }, injectTo: 'head' as const })),
        ]
      },
    },
  }
}

// The same build is served from the window's custom scheme and from the
// loopback test server, both of which answer index.html for route paths, so
// asset paths are root-absolute and the router uses plain history paths.
export default defineConfig({
  base: '/',
  plugins: [vue(), preloadFirstView()],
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
