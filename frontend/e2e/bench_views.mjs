// Time to first rows of the views, against `zept --serve` on a home filled with sqlite3:
// 10,000 projects, and a project with 10,000 sessions whose newest holds 10,000 messages.
// Prints one line per view: its name, the milliseconds from navigation to the first rows, and
// how many rows are in the document then. A measurement, not a test: nothing is asserted.
//   ZEPT_BINARY=build/zept node frontend/e2e/bench_views.mjs
import { mkdtemp, mkdir, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, sqlite, startBridge, stop, zeptCall } from './support.mjs'

const count = 10_000
const stamp = (i) => new Date(Date.UTC(2021, 0, 1) + i * 1000).toISOString()
const values = (n, row) => Array.from({ length: n }, (_, i) => row(i)).join(',\n')

const home = await mkdtemp(join(tmpdir(), 'zept-bench-views-'))
await mkdir(join(home, 'studio'), { recursive: true })
const studio = await zeptCall(home, 'create_project', { name: 'Bench Studio', directoryPath: join(home, 'studio') })
const n5 = (i) => String(i).padStart(5, '0')
await sqlite(
  home,
  `BEGIN;
INSERT INTO projects (id, name, directory_path, template_id, created_at, updated_at) VALUES
${values(count, (i) => `('bench-${n5(i)}', 'Bench ${n5(i)}', '${join(home, 'p', n5(i))}', 'blank', '${stamp(i)}', '${stamp(i)}')`)};
INSERT INTO conversations (id, agent_id, title, project_id, created_at, updated_at) VALUES
${values(count, (i) => `('conv-${n5(i)}', 'assistant-agent', 'Session ${i + 1}', '${studio.id}', '${stamp(i)}', '${stamp(i)}')`)};
INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES
${values(count, (i) => `('msg-${n5(i)}', 'conv-${n5(count - 1)}', '${i % 2 ? 'assistant' : 'user'}', 'Message ${i} with **bold** text and \`code\`', '${stamp(i)}')`)};
COMMIT;
`,
)

const bridge = await startBridge(home)
const { browser, profile } = await launchBrowser()
try {
  const page = await browser.newPage()
  await page.addInitScript(() => localStorage.setItem('zept_language_preference', 'en'))
  await page.goto(bridge.address)

  async function measure(name, path, rows, last) {
    const started = Date.now()
    await page.goto(`${bridge.origin}${path}`)
    await page.locator(last ?? rows).first().waitFor()
    const ms = Date.now() - started
    console.log(`${name.padEnd(28)} ${String(ms).padStart(6)} ms  ${await page.locator(rows).count()} rows`)
  }

  await measure('projects (first page)', '/projects', '.zept-project-card')
  await page.getByLabel('Per page').selectOption({ label: 'All' })
  const started = Date.now()
  await page.getByText(`of ${count + 1} projects`).waitFor()
  await page.locator('.zept-project-card').first().waitFor()
  console.log(`${'projects (All, grid)'.padEnd(28)} ${String(Date.now() - started).padStart(6)} ms  ${await page.locator('.zept-project-card').count()} rows`)
  // Frames a second while "All" scrolls by 120 px a frame for two seconds.
  const fps = await page.locator('.zept-virtual-scroll').evaluate(
    (el) =>
      new Promise((resolve) => {
        let frames = 0
        const start = performance.now()
        const step = (now) => {
          frames++
          el.scrollTop += 120
          if (now - start < 2000) requestAnimationFrame(step)
          else resolve(Math.round((frames * 1000) / (now - start)))
        }
        requestAnimationFrame(step)
      }),
  )
  console.log(`${'projects (All, scrolling)'.padEnd(28)} ${String(fps).padStart(6)} fps  ${await page.locator('.zept-project-card').count()} rows`)
  await measure('studio (newest session)', `/projects/${studio.id}`, '.zept-message', `text=Message ${count - 1} with`)
  await page.getByTestId('session-menu').click()
  console.log(`${'studio session menu'.padEnd(28)} ${''.padStart(6)}    ${await page.locator('.zept-session-menu .zept-menu-row').count()} rows`)
} finally {
  await browser.close()
  await stop(bridge.child)
  await rm(home, { recursive: true, force: true })
  await rm(profile, { recursive: true, force: true })
}
