// The page's cold start against a bare page of the same server, in Debian's headless Chromium
// against `zept --serve`. Each run starts a browser of its own on an empty profile (nothing in its
// caches) and times, from the launch, either the first view (the projects view's cards or its
// empty list) or a bare page: the server's smallest answer, a document with one line of text.
// The runs take turns, so that a busy moment of the machine falls on both; the medians and their
// ratio are printed beside the target. A measurement, not a test: nothing is asserted.
//   cd frontend/e2e && ZEPT_BINARY=$PWD/../../build/zept [ZEPT_BENCH_RUNS=9] node bench_cold_start.mjs
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, startBridge, stop } from './support.mjs'

const runs = Number(process.env.ZEPT_BENCH_RUNS ?? 9)
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const home = await mkdtemp(join(tmpdir(), 'zept-bench-cold-'))
const bridge = await startBridge(home)

/** Milliseconds from the browser's launch until `ready` holds on the page opened at `address`. */
async function coldStart(address, ready) {
  const started = performance.now()
  const { browser, profile } = await launchBrowser()
  try {
    const page = browser.pages()[0] ?? (await browser.newPage())
    await page.goto(address, { waitUntil: 'commit' })
    await ready(page)
    return performance.now() - started
  } finally {
    await browser.close()
    await rm(profile, { recursive: true, force: true })
  }
}

try {
  // No file has this path: the answer is the server's plain "not found", the least a page can be.
  const bare = `${bridge.origin}/assets/bare-page`
  const samples = { bare: [], page: [] }
  // One run of each first, not counted: the program's and the browser's files come into the
  // system's cache.
  for (let run = -1; run < runs; run++) {
    const pair = [
      ['bare', () => coldStart(bare, (page) => page.waitForLoadState('load'))],
      ['page', () => coldStart(bridge.address, (page) => page.locator('.zept-project-card, .zept-empty-state').first().waitFor())],
    ]
    if (run % 2) pair.reverse()
    for (const [name, measure] of pair) {
      const ms = await measure()
      if (run >= 0) samples[name].push(ms)
    }
  }
  const bareMs = median(samples.bare)
  const pageMs = median(samples.page)
  const list = (values) => values.map((v) => v.toFixed(0)).join(' ')
  console.log(`${'bare page'.padEnd(28)} ${bareMs.toFixed(0).padStart(6)} ms  median of ${runs} (${list(samples.bare)})`)
  console.log(`${'cold start (first view)'.padEnd(28)} ${pageMs.toFixed(0).padStart(6)} ms  median of ${runs} (${list(samples.page)})`)
  console.log(`${'cold start / bare page'.padEnd(28)} ${(pageMs / bareMs).toFixed(2).padStart(6)} x   (target 1.10 x)`)
} finally {
  await stop(bridge.child)
  await rm(home, { recursive: true, force: true })
}
