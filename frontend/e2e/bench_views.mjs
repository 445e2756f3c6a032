// Time to first rows of the views, against `zept --serve` on a home filled with sqlite3:
// 10,000 projects, a project with 10,000 sessions whose newest holds 10,000 messages, 10,000
// runs whose newest recorded 5,000 events, 10,000 memories, and a project folder of 10,000 files
// (5,000 in one folder) beside a CSV of 100,000 rows and 5 MB of Markdown.
// Prints one line per view: its name, the milliseconds from navigation to the first rows, how
// many rows are in the document then, and the target where there is one. A measurement, not a
// test: nothing is asserted.
//   cd frontend/e2e && ZEPT_BINARY=$PWD/../../build/zept [ZEPT_FAKE_MODEL_SERVER=...] node bench_views.mjs
// ZEPT_BENCH_ONLY=projects prepares and times the projects list alone; ZEPT_BENCH_SAMPLES sets how
// many visits the projects list's first page and the empty list take the median of.
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { callServer, startFakeServer, streamedAnswer } from './harness.mjs'
import { launchBrowser, recordCalls, sqlite, startBridge, stop, zeptCall } from './support.mjs'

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
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${count - 1})
INSERT INTO runs (id, agent_id, status, input, output, model_profile_id, created_at, updated_at, project_id)
SELECT printf('run-%05d', i), 'assistant-agent', 'completed', 'Task ' || i, 'Done', 'fast',
       strftime('%Y-%m-%dT%H:%M:%S+00:00', '2021-01-01', '+' || i || ' seconds'),
       strftime('%Y-%m-%dT%H:%M:%S+00:00', '2021-01-01', '+' || (i + 3) || ' seconds'), NULL FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO run_events (id, run_id, sequence, event_type, payload_json, created_at)
SELECT printf('ev-%05d', i), 'run-${n5(count - 1)}', i, 'tool_result',
       json_object('toolCallId', 'c' || i, 'name', 'filesystem_read', 'content', 'line ' || i), '2021-01-01T03:00:00+00:00' FROM n;
COMMIT;
`,
)

// What the other views read. ZEPT_BENCH_ONLY=projects leaves it out, and the views after the
// projects list, for a quicker run of the projects list alone.
const onlyProjects = process.env.ZEPT_BENCH_ONLY === 'projects'
let filesProject
let sections
const answerProjects = {}
if (!onlyProjects) {
  // The files project: 5,000 files in input/many, 5,000 more in fifty folders of workings, a CSV of
  // 100,000 rows and 5 MB of Markdown in input.
  const filesDir = join(home, 'files')
  await mkdir(join(filesDir, 'input', 'many'), { recursive: true })
  const writes = []
  for (let i = 0; i < 5000; i++) writes.push([join(filesDir, 'input', 'many', `f-${n5(i)}.txt`), `file ${i}\n`])
  for (let d = 0; d < 50; d++) {
    await mkdir(join(filesDir, 'workings', `dir-${String(d).padStart(2, '0')}`), { recursive: true })
    for (let i = 0; i < 100; i++) writes.push([join(filesDir, 'workings', `dir-${String(d).padStart(2, '0')}`, `w-${i}.md`), `# w ${i}\n`])
  }
  for (let i = 0; i < writes.length; i += 500) await Promise.all(writes.slice(i, i + 500).map(([p, t]) => writeFile(p, t)))
  const csv = ['Invoice ID,Amount,Note', ...Array.from({ length: 100_000 }, (_, i) => `${90000 + i},${((i + 1) * 7919) % 100_000},row ${i}`)]
  await writeFile(join(filesDir, 'input', 'big.csv'), csv.join('\n') + '\n')
  const section = (i) =>
    `## Section ${i}\n\nThe figures of part ${i} **match** the ledger, with \`code\` and a [link](https://example.com/${i}).\n` +
    `- first point of ${i}\n- second point\n1. numbered\n> a quote\n\n` +
    '| Item | Amount |\n|---|---|\n| a | 1 |\n| b | 2 |\n\n```ts\nconst x = ' + i + '\n```\n\n' +
    'A longer paragraph that fills the line with ordinary words so that the document reads like a report. '.repeat(4) + '\n\n'
  let markdown = '# Bench Document\n\n'
  sections = 0
  while (markdown.length < 5 * 1024 * 1024) markdown += section(sections++)
  await writeFile(join(filesDir, 'input', 'big.md'), markdown)
  filesProject = await zeptCall(home, 'create_project', { name: 'Bench Files', directoryPath: filesDir })
  await zeptCall(home, 'sync_project_files', { projectId: filesProject.id })

  // 10,000 memories that carry the embedding of one stored the ordinary way.
  await zeptCall(home, 'upsert_memory', { request: { key: 'bench-seed', value: { content: 'Bench seed fact', tags: ['bench'] } } })
  await sqlite(
    home,
    `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${count - 2})
  INSERT INTO semantic_memory (key, value_json, embedding_json, created_at, updated_at)
  SELECT printf('bench-memory-%05d', i), json_object('content', 'Bench fact ' || i, 'tags', json_array('bench', 'fact')),
         (SELECT embedding_json FROM semantic_memory WHERE key = 'bench-seed'),
         strftime('%Y-%m-%dT%H:%M:%S+00:00', '2021-01-01', '+' || i || ' seconds'),
         strftime('%Y-%m-%dT%H:%M:%S+00:00', '2021-01-01', '+' || i || ' seconds') FROM n;
  `,
  )

  // Long stored answers, a project each: one line of 1 MiB without a space, one of 100 KiB, and a
  // table of 3,000 rows and 30 columns.
  const longAnswers = {
    'line of 1 MiB': ('x'.repeat(63) + 'y').repeat(16384),
    'line of 100 KiB': ('x'.repeat(63) + 'y').repeat(1600),
    'table of 3,000 x 30':
      'Here is the table:\n\n' +
      ['|' + Array.from({ length: 30 }, (_, c) => ` Column ${c} `).join('|') + '|', '|' + Array(30).fill('---').join('|') + '|']
        .concat(Array.from({ length: 3000 }, (_, r) => '|' + Array.from({ length: 30 }, (_, c) => ` r${r} c${c} `).join('|') + '|'))
        .join('\n'),
  }
  for (const [name, content] of Object.entries(longAnswers)) {
    const dir = join(home, 'answers', name.replace(/[^a-z0-9]+/gi, '-'))
    await mkdir(dir, { recursive: true })
    const project = await zeptCall(home, 'create_project', { name: `Answer ${name}`, directoryPath: dir })
    answerProjects[name] = project.id
    await sqlite(
      home,
      `INSERT INTO conversations (id, agent_id, title, project_id, created_at, updated_at) VALUES ('answer-${project.id}', 'assistant-agent', 'Long answer', '${project.id}', '${stamp(1)}', '${stamp(1)}');
  INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES
    ('answer-q-${project.id}', 'answer-${project.id}', 'user', 'Question', '${stamp(1)}'),
    ('answer-a-${project.id}', 'answer-${project.id}', 'assistant', '${content}', '${stamp(2)}');`,
    )
  }
}

const projectCount = Number((await sqlite(home, 'SELECT COUNT(*) FROM projects;')).trim())
const samples = Number(process.env.ZEPT_BENCH_SAMPLES ?? 5)
const median = (times) => [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)]

const bridge = await startBridge(home)
const { browser, profile } = await launchBrowser()
try {
  // The empty list of a home of its own, in a browser of its own: every port of 127.0.0.1 shares
  // the cookie. It and the first page of the bench's list are each the median of several visits
  // (ZEPT_BENCH_SAMPLES, 5 unless set), taken in turns, so that both meet the machine's load alike:
  // one visit on a busy machine can be off by half.
  const emptyHome = await mkdtemp(join(tmpdir(), 'zept-bench-empty-'))
  const emptyBridge = await startBridge(emptyHome)
  const emptyBrowser = await launchBrowser()
  const emptyPage = await emptyBrowser.browser.newPage()
  await emptyPage.addInitScript(() => localStorage.setItem('zept_language_preference', 'en'))
  await emptyPage.goto(emptyBridge.address)
  await emptyPage.locator('.zept-empty-state').first().waitFor()
  const page = await browser.newPage()
  await page.addInitScript(() => localStorage.setItem('zept_language_preference', 'en'))
  await page.goto(bridge.address)
  await page.locator('.zept-project-card').first().waitFor()

  const report = async (name, ms, rows, target = '') =>
    console.log(`${name.padEnd(28)} ${String(ms).padStart(6)} ms  ${String(await page.locator(rows).count()).padStart(5)} rows${target ? `  (target ${target})` : ''}`)
  async function measure(name, path, rows, last, target) {
    const started = Date.now()
    await page.goto(`${bridge.origin}${path}`)
    await page.locator(last ?? rows).first().waitFor()
    await report(name, Date.now() - started, rows, target)
  }
  /** The milliseconds from `act` until `selector` is in the document. */
  async function timed(act, selector) {
    const started = Date.now()
    await act()
    await page.locator(selector).first().waitFor()
    return Date.now() - started
  }

  // Timed from the second visit, as the bench's own views are: the files are in the cache. Each
  // visit of the first page counts its own requests: the most any visit sent is shown.
  const emptyTimes = []
  const firstTimes = []
  const startRequests = { list_projects: 0, list_agents: 0 }
  const startCalls = recordCalls(page)
  const visitStarts = []
  try {
    for (let i = 0; i < samples; i++) {
      let t0 = Date.now()
      await emptyPage.goto(`${emptyBridge.origin}/projects`)
      await emptyPage.locator('.zept-empty-state').first().waitFor()
      emptyTimes.push(Date.now() - t0)
      visitStarts.push(startCalls.length)
      t0 = Date.now()
      await page.goto(`${bridge.origin}/projects`)
      await page.locator('.zept-project-card').first().waitFor()
      firstTimes.push(Date.now() - t0)
    }
  } finally {
    await emptyBrowser.browser.close()
    await stop(emptyBridge.child)
    await rm(emptyHome, { recursive: true, force: true })
    await rm(emptyBrowser.profile, { recursive: true, force: true })
  }
  const emptyMs = median(emptyTimes)
  // A visit's requests are those until the next visit began (the last one's, until now).
  visitStarts.forEach((start, i) => {
    const visit = startCalls.slice(start, visitStarts[i + 1] ?? startCalls.length)
    for (const cmd of Object.keys(startRequests))
      startRequests[cmd] = Math.max(startRequests[cmd], visit.filter((c) => c.cmd === cmd).length)
  })
  await report(
    'projects (first page)',
    median(firstTimes),
    '.zept-project-card',
    `${Math.round(emptyMs * 1.5)} ms, 1.5 x the empty list's ${emptyMs} ms; medians of ${samples}: ${firstTimes.join(', ')} and ${emptyTimes.join(', ')}`,
  )
  console.log(`${'projects start requests'.padEnd(28)} ${''.padStart(6)}    list_projects ${startRequests.list_projects}, list_agents ${startRequests.list_agents}  (target 1 each)`)
  await page.getByLabel('Per page').selectOption({ label: 'All' })
  const started = Date.now()
  await page.getByText(`of ${projectCount} projects`).waitFor()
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
  if (!onlyProjects) {
    const studioCalls = recordCalls(page)
    await measure('studio (newest session)', `/projects/${studio.id}`, '.zept-message', `text=Message ${count - 1} with`)
    // The pages of the 10,000 messages: what the first answer carried, and the time from a scroll
    // to the top until the page before it is drawn.
    const pages = studioCalls.filter((c) => c.cmd === 'get_conversation_messages')
    console.log(`${'studio first page'.padEnd(28)} ${''.padStart(6)}    ${pages.length} request, limit ${pages[0]?.args?.limit ?? 'none'}  (target one page, not all ${count})`)
    const list = page.locator('.zept-message-list')
    let earlierMs = 0
    for (let round = 0; round < 2; round++) {
      const asked = studioCalls.length
      const scrolled = Date.now()
      const drawn = await page.locator('.zept-message').count()
      // A scroll event may come before the list has its height: scrolled again until it grows.
      while ((await page.locator('.zept-message').count()) <= drawn) {
        await list.evaluate((el) => {
          el.scrollTop = 1
          el.scrollTop = 0
        })
        await new Promise((r) => setTimeout(r, 20))
      }
      earlierMs = Math.max(earlierMs, Date.now() - scrolled)
      if (studioCalls.length > asked) break
    }
    const pageCalls = studioCalls.filter((c) => c.cmd === 'get_conversation_messages')
    console.log(`${'studio earlier page'.padEnd(28)} ${String(earlierMs).padStart(6)} ms  ${await page.locator('.zept-message').count()} rows, ${pageCalls.length} requests, last before ${pageCalls.at(-1)?.args?.before ?? '-'}`)
    // Each long answer: from the visit to the answer drawn and the page free again, the longest
    // lateness of a timer set every 50 ms in the second after (how long a click would wait), and
    // the page's script heap and elements then.
    const cdp = await page.context().newCDPSession(page)
    // Each is opened from the projects view, as the window opens it, with the studio's files loaded.
    for (const [name, id] of Object.entries(answerProjects)) {
      await page.evaluate(() => {
        history.pushState({}, '', '/projects')
        dispatchEvent(new PopStateEvent('popstate'))
      })
      await page.locator('.zept-projects').waitFor()
      const drawnMs = await page.evaluate(async (id) => {
        const started = performance.now()
        history.pushState({}, '', `/projects/${id}`)
        dispatchEvent(new PopStateEvent('popstate'))
        while (!document.querySelector('.zept-message[data-role="assistant"] .markdown-message')) await new Promise((r) => setTimeout(r, 10))
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
        return Math.round(performance.now() - started)
      }, id)
      const lateMs = await page.evaluate(async () => {
        let longest = 0
        let last = performance.now()
        const end = last + 1000
        while (last < end) {
          await new Promise((r) => setTimeout(r, 50))
          const now = performance.now()
          longest = Math.max(longest, now - last - 50)
          last = now
        }
        return Math.round(longest)
      })
      await cdp.send('HeapProfiler.collectGarbage')
      const { usedSize } = await cdp.send('Runtime.getHeapUsage')
      const { nodes } = await cdp.send('Memory.getDOMCounters')
      console.log(
        `${`answer, ${name}`.padEnd(28)} ${String(drawnMs).padStart(6)} ms  ${lateMs} ms longest wait after, heap ${Math.round(usedSize / 2 ** 20)} MB, ${nodes} nodes  (target 2000 ms, 300 MB)`,
      )
    }
    await cdp.detach()
    await page.goto(`${bridge.origin}/projects/${studio.id}`)
    await page.locator(`text=Message ${count - 1} with`).first().waitFor()
    await page.getByTestId('session-menu').click()
    console.log(`${'studio session menu'.padEnd(28)} ${''.padStart(6)}    ${await page.locator('.zept-session-menu .zept-menu-row').count()} rows`)
    await measure('activity (10,000 runs)', '/activity', 'tr.zept-run-row')
    // The newest run holds 5,000 events: time from the click to its first events on screen.
    const clicked = Date.now()
    await page.locator('tr.zept-run-row').first().click()
    await page.getByText('Execution Events (5000)').waitFor()
    await page.locator('.zept-event').first().waitFor()
    console.log(`${'run detail (5,000 events)'.padEnd(28)} ${String(Date.now() - clicked).padStart(6)} ms  ${await page.locator('.zept-event').count()} rows`)

    // The explorer of 10,000 files: its folders closed at first (the folder of 5,000 is opened below).
    await measure('explorer (10,000 files)', `/projects/${filesProject.id}`, '.zept-tree-row', undefined, '1500 ms, a few hundred rows')
    // The spreadsheet of 100,000 rows: first page, a sort by a column, and "All".
    const sheetOpened = await timed(() => page.locator('.zept-tree-row[data-path="input/big.csv"] .zept-tree-main').click(), '.zept-sheet tbody tr td')
    await report('csv (100,000 rows)', sheetOpened, '.zept-sheet tbody tr:not([aria-hidden])', 'one page')
    const firstCell = () => page.locator('.zept-sheet tbody tr:not([aria-hidden])').first().locator('td').nth(2).textContent()
    const before = await firstCell()
    const sortClicked = Date.now()
    await page.locator('.zept-sheet-head', { hasText: 'Amount' }).click()
    // The first row of the data is not its smallest amount: the sort has drawn when it changes.
    while ((await firstCell()) === before) await new Promise((r) => setTimeout(r, 5))
    await report('csv sorted by a column', Date.now() - sortClicked, '.zept-sheet tbody tr:not([aria-hidden])', '500 ms, one page')
    const allChosen = Date.now()
    await page.locator('.zept-sheet-foot select').selectOption('all')
    await page.getByText('Page 1 / 1').waitFor()
    await report('csv "All" (100,000)', Date.now() - allChosen, '.zept-sheet tbody tr:not([aria-hidden])', 'virtualised')
    // 5 MB of Markdown: from the click to the document drawn.
    const mdOpened = await timed(() => page.locator('.zept-tree-row[data-path="input/big.md"] .zept-tree-main').click(), '.zept-doc-sheet .chat-heading-1')
    await report(`markdown (5 MB, ${sections} parts)`, mdOpened, '.zept-doc-sheet .chat-heading-2', '1000 ms')
    // Closed, the folder of 5,000 put none of its rows in the document; open, only those in view.
    const manyRow = '.zept-tree-row[data-path="input/many"]'
    const opened = await timed(() => page.locator(`${manyRow} .zept-tree-main`).click(), '.zept-tree-row[data-path="input/many/f-00000.txt"]')
    await report('explorer (5,000 opened)', opened, '.zept-tree-row', 'a few hundred rows')
    // The overview in the compact layout: its rows drawn only where they are in view.
    // The studio's tabs go; the page's token, kept in session storage too, stays.
    await page.evaluate(() => {
      const token = sessionStorage.getItem('zept_token')
      sessionStorage.clear()
      if (token) sessionStorage.setItem('zept_token', token)
    })
    await page.setViewportSize({ width: 700, height: 900 })
    await page.goto(`${bridge.origin}/projects/${filesProject.id}`)
    await page.waitForSelector('.zept-studio-body')
    const overview = await timed(
      () => page.getByRole('button', { name: 'Deliverables' }).or(page.getByRole('tab', { name: 'Deliverables' })).first().click(),
      '.zept-overview-file',
    )
    await report('overview (10,000 files)', overview, '.zept-overview-file', 'virtualised')
    await page.setViewportSize({ width: 1400, height: 900 })

    await measure('memory (10,000 entries)', '/memory', '[data-test="memory-row"]', undefined, '1500 ms, at most 200 rows')

    // The command palette over 1,000 projects: the time of each keystroke from the input to the
    // list updated and laid out.
    await sqlite(home, `DELETE FROM projects WHERE id LIKE 'bench-%' AND id >= 'bench-01000';`)
    await page.goto(`${bridge.origin}/projects`)
    await page.locator('.zept-project-card').first().waitFor()
    await page.keyboard.press('Control+k')
    await page.locator('#zept-palette-input').waitFor()
    // The projects are in once the list is as tall as a thousand entries.
    await page.waitForFunction(() => document.querySelector('.zept-palette-results').scrollHeight > 1000 * 50)
    // The keystrokes are traced too: the page's main thread's own time for each keystroke leaves
    // out the time a busy machine gave other programs, which the wall clock counts.
    const tracer = await page.context().newCDPSession(page)
    const traced = []
    tracer.on('Tracing.dataCollected', (e) => traced.push(...e.value))
    const traceDone = new Promise((resolve) => tracer.once('Tracing.tracingComplete', resolve))
    await tracer.send('Tracing.start', { categories: 'blink.user_timing', transferMode: 'ReportEvents' })
    const strokes = await page.locator('#zept-palette-input').evaluate(async (input) => {
      const times = []
      // Three passes of typing a name and taking it back, from one letter to eight.
      for (const text of [0, 1, 2].flatMap(() => ['b', 'be', 'ben', 'benc', 'bench', 'bench ', 'bench 0', 'bench 00', 'bench 0', 'bench ', 'bench', ''])) {
        performance.mark('zept-stroke')
        const t0 = performance.now()
        input.value = text
        input.dispatchEvent(new Event('input', { bubbles: true }))
        await new Promise((r) => setTimeout(r, 0))
        void document.body.offsetHeight
        times.push(performance.now() - t0)
      }
      performance.mark('zept-stroke')
      return times
    })
    await tracer.send('Tracing.end')
    await traceDone
    await tracer.detach()
    // Each keystroke's own time: how far the page's main thread's clock of its own work (which
    // stands still while the thread waits) went on from its mark to the next.
    const marks = traced.filter((e) => e.name === 'zept-stroke' && e.tts !== undefined).sort((a, b) => a.ts - b.ts)
    const strokeCpu = marks.slice(1).map((m, i) => (m.tts - marks[i].tts) / 1000)
    const shownProjects = await page.locator('.zept-palette-item').count()
    console.log(
      `${'palette (1,000 projects)'.padEnd(28)} ${Math.max(...strokes).toFixed(1).padStart(6)} ms  worst keystroke, ${(strokes.reduce((a, b) => a + b, 0) / strokes.length).toFixed(1)} ms mean, ${shownProjects} rows  (target 16 ms)`,
    )
    if (strokeCpu.length)
      console.log(
        `${'palette main thread'.padEnd(28)} ${Math.max(...strokeCpu).toFixed(1).padStart(6)} ms  worst keystroke's own time, ${(strokeCpu.reduce((a, b) => a + b, 0) / strokeCpu.length).toFixed(1)} ms mean  (target 16 ms)`,
      )
    await page.keyboard.press('Escape')

    // 5,000 streamed pieces in about a second into a run that waits on its model: the longest
    // frame while they arrive.
    if (process.env.ZEPT_FAKE_MODEL_SERVER) {
      const fake = await startFakeServer(home, 'bench-model', { responses: [streamedAnswer({ texts: ['x'], headPauseMs: 600000 })] })
      await callServer(bridge, 'set_provider_credential', { providerId: 'ollama', apiKey: `http://127.0.0.1:${fake.port}/v1` })
      await callServer(bridge, 'upsert_custom_model_profile', {
        profile: { id: 'bench-fake', name: 'Bench Fake', providerId: 'ollama', modelId: 'bench', temperature: 0, maxTokens: 256 },
      })
      await mkdir(join(home, 'stream'), { recursive: true })
      const streamProject = await callServer(bridge, 'create_project', {
        name: 'Bench Stream',
        directoryPath: join(home, 'stream'),
        modelProfileId: 'bench-fake',
      })
      await page.goto(`${bridge.origin}/projects/${streamProject.id}`)
      await page.getByRole('textbox', { name: /Describe a task/ }).fill('Stream please')
      await page.getByRole('button', { name: 'Run Task' }).click()
      await page.getByRole('button', { name: 'Stop' }).first().waitFor()
      let runId
      while (!runId) runId = (await callServer(bridge, 'list_runs')).find((r) => r.status === 'running')?.id
      const burst = (event) => page.evaluate(async ({ id, event }) => {
        let longest = 0
        let last = performance.now()
        let watching = true
        const watch = (now) => {
          longest = Math.max(longest, now - last)
          last = now
          if (watching) requestAnimationFrame(watch)
        }
        requestAnimationFrame(watch)
        const send = (i) =>
          fetch('/ipc/plugin%3Aevent%7Cemit', {
            method: 'POST',
            headers: { 'X-Zept-Token': sessionStorage.getItem('zept_token') },
            body: JSON.stringify({ event, payload: { runId: id, delta: `w${i} ` } }),
          })
        for (let batch = 0; batch < 50; batch++) {
          const started = performance.now()
          await Promise.all(Array.from({ length: 100 }, (_, i) => send(batch * 100 + i)))
          await new Promise((r) => setTimeout(r, Math.max(0, 20 - (performance.now() - started))))
        }
        await new Promise((r) => setTimeout(r, 200))
        watching = false
        return Math.round(longest)
      }, { id: runId, event })
      // The same burst under a name nobody listens to: what sending and receiving alone cost.
      const idle = await burst('bench:unheard')
      const worst = await burst('run:stream')
      console.log(`${'stream (5,000 pieces)'.padEnd(28)} ${String(worst).padStart(6)} ms  longest frame (${idle} ms without a listener)`)
      await page.getByRole('button', { name: 'Stop' }).first().click()
      await fake.stop()
    }
  }
} finally {
  await browser.close()
  await stop(bridge.child)
  await rm(home, { recursive: true, force: true })
  await rm(profile, { recursive: true, force: true })
}
