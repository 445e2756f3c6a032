// The page's cold start against a bare page of the same server, in Debian's headless Chromium
// against `zept --serve`. Each run starts a browser of its own on an empty profile (nothing in its
// caches) and times, from the launch, either the first view (the projects view's cards or its
// empty list) or a bare page: the server's smallest answer, a document with one line of text.
// The runs take turns, so that a busy moment of the machine falls on both; the medians and their
// ratio are printed beside the target. A measurement, not a test: nothing is asserted.
// Most of what it times is the browser's own launch; bench/window/window_cold_start_bench.sh
// times the real window's cold start against the bare window.
//   cd frontend/e2e && ZEPT_BINARY=$PWD/../../build/zept [ZEPT_BENCH_RUNS=9] node bench_cold_start.mjs
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, startBridge, stop } from './support.mjs'

const runs = Number(process.env.ZEPT_BENCH_RUNS ?? 9)
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const home = await mkdtemp(join(tmpdir(), 'zept-bench-cold-'))
const bridge = await startBridge(home)

/**
 * From the browser's launch until `selector` is in the page opened at `address` (the bare page:
 * until it has loaded), in milliseconds, and the same from the page's own start of navigation,
 * which leaves out the browser's launch. The page looks at each frame it draws.
 */
async function coldStart(address, selector) {
  const started = performance.now()
  const { browser, profile } = await launchBrowser()
  try {
    await browser.addInitScript((selector) => {
      const look = () => {
        if (selector ? document.querySelector(selector) : document.readyState === 'complete') window.zeptShown = performance.now()
        else requestAnimationFrame(look)
      }
      requestAnimationFrame(look)
    }, selector)
    const page = browser.pages()[0] ?? (await browser.newPage())
    await page.goto(address, { waitUntil: 'commit' })
    const inPage = await (await page.waitForFunction(() => window.zeptShown)).jsonValue()
    return [performance.now() - started, inPage]
  } finally {
    await browser.close()
    await rm(profile, { recursive: true, force: true })
  }
}

try {
  // No file has this path: the answer is the server's plain "not found", the least a page can be.
  const bare = `${bridge.origin}/assets/bare-page`
  const samples = { bare: [], page: [], bareInPage: [], pageInPage: [] }
  // One run of each first, not counted: the program's and the browser's files come into the
  // system's cache.
  for (let run = -1; run < runs; run++) {
    const pair = [
      ['bare', () => coldStart(bare, null)],
      ['page', () => coldStart(bridge.address, '.zept-project-card, .zept-empty-state')],
    ]
    if (run % 2) pair.reverse()
    for (const [name, measure] of pair) {
      const [ms, inPage] = await measure()
      if (run < 0) continue
      samples[name].push(ms)
      samples[`${name}InPage`].push(inPage)
    }
  }
  const bareMs = median(samples.bare)
  const pageMs = median(samples.page)
  const list = (values) => values.map((v) => v.toFixed(0)).join(' ')
  console.log(`${'bare page'.padEnd(28)} ${bareMs.toFixed(0).padStart(6)} ms  median of ${runs} (${list(samples.bare)})`)
  console.log(`${'cold start (first view)'.padEnd(28)} ${pageMs.toFixed(0).padStart(6)} ms  median of ${runs} (${list(samples.page)})`)
  console.log(`${'cold start / bare page'.padEnd(28)} ${(pageMs / bareMs).toFixed(2).padStart(6)} x   (target 1.10 x)`)
  // Without the browser's launch: from the start of the navigation, on the page's own clock.
  console.log(`${'bare page, in the page'.padEnd(28)} ${median(samples.bareInPage).toFixed(0).padStart(6)} ms  (${list(samples.bareInPage)})`)
  console.log(`${'first view, in the page'.padEnd(28)} ${median(samples.pageInPage).toFixed(0).padStart(6)} ms  (${list(samples.pageInPage)})`)
} finally {
  await stop(bridge.child)
  await rm(home, { recursive: true, force: true })
}
