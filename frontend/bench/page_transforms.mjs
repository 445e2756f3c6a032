// How long each transform that the page runs over model or file text takes on one long line made
// to defeat it (a run of one mark, or marks that open and never close), at 128 KiB and at 1 MiB.
// A transform whose time grows with the square of its input shows a ratio near 64 between the
// two sizes; one that reads its input a bounded number of times, a ratio near 8.
//
//   cd frontend && node bench/page_transforms.mjs
//
// A measurement, not a test: nothing is asserted. Each figure is the best of three runs.
import { runnerImport } from 'vite'

const load = async (path) => (await runnerImport(new URL(path, import.meta.url).pathname)).module

const markup = await load('../src/lib/agent/markup.ts')
const activity = await load('../src/lib/agent/activity.ts')
const reports = await load('../src/lib/agent/reports.ts')
const markdown = await load('../src/components/markdown/markdown.ts')
const preview = await load('../src/components/preview/previewRules.ts')

const transforms = {
  // The tray's card of a step whose text is the line: its title, its thought and its badge.
  'step card': (t) => activity.buildActivities({ steps: [{ iteration: 1, status: 'completed', thought: t }] }),
  'plan step title': (t) => activity.buildActivities({ plan: { goal: 'g', steps: [{ index: 1, status: 'pending', title: t }] } }),
  plainInline: (t) => markup.plainInline(t),
  parseAgentContent: (t) => markup.parseAgentContent(t),
  normalizeAgentMarkdown: (t) => markup.normalizeAgentMarkdown(t),
  renderInline: (t) => markdown.renderInline(t),
  // The chat's answer, every block's HTML read as drawing it would.
  'chat markdown': (t) => markdown.parseMarkdown(t, 40, 4000).forEach((b) => b.kind === 'text' && b.html),
  'document outline': (t) => preview.tableOfContents(`# ${t}`),
  'copy fence': (t) => reports.fenced(t),
  'sheet number': (t) => preview.isNumberLike(t, 'Amount') && preview.formatNumberCell(t),
}

const lines = {
  underscores: '_',
  stars: '*',
  backquotes: '`',
  brackets: '[',
  dashes: '-',
  'x-_y': 'x-_y',
  'open links': '[a](http://b',
  'call tags': '<call:x>',
  'open tags': '<plan ',
  digits: '9',
}

const sizes = [128 * 1024, 1024 * 1024]
const best = (f, text) => {
  let fastest = Infinity
  for (let i = 0; i < 3; i++) {
    const started = performance.now()
    f(text)
    fastest = Math.min(fastest, performance.now() - started)
  }
  return fastest
}

console.log(['line', 'transform', ...sizes.map((s) => `${s / 1024} KiB ms`), 'ratio'].join('\t'))
for (const [lineName, unit] of Object.entries(lines)) {
  const texts = sizes.map((size) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size))
  for (const [name, f] of Object.entries(transforms)) {
    const times = texts.map((text) => best(f, text))
    console.log([lineName, name, ...times.map((ms) => ms.toFixed(1)), (times[1] / Math.max(times[0], 0.01)).toFixed(1)].join('\t'))
  }
}
