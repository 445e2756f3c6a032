// The agent mark-up: parsing, normalising for display, step titles, track badges.
import { describe, expect, it } from 'vitest'
import { normalizeAgentMarkdown, parseAgentContent, planFileOf, plainInline, stepTitle, trackBadge } from '../../../src/lib/agent/markup'

describe('parseAgentContent', () => {
  it.each([null, undefined, '', 42, { content: 'x' }])('gives nothing for %j', (input) => {
    expect(parseAgentContent(input)).toEqual({ plan: null, cleanContent: '', thought: null, thoughts: [] })
  })

  it('reads a plan with its goal, step statuses, step thoughts and numbering', () => {
    const text = [
      'Intro',
      '<PLAN><Goal> Close the books </goal>',
      '<step status="completed">Step 1: Load ledgers</step>',
      "<step STATUS='In_Progress'>2) Reconcile totals<thought>check the sums</thought></step>",
      '<step status="done">   </step>',
      '<step>Step 4. Report</step>',
      '</plan>',
      'Answer body',
    ].join('\n')
    const parsed = parseAgentContent(text)
    expect(parsed.plan).toEqual({
      goal: 'Close the books',
      steps: [
        { index: 1, status: 'completed', title: 'Load ledgers' },
        { index: 2, status: 'in_progress', title: 'Reconcile totals', thought: 'check the sums' },
        { index: 3, status: 'pending', title: '   ' },
        { index: 4, status: 'pending', title: 'Report' },
      ],
    })
    expect(parsed.thoughts).toEqual(['check the sums'])
    expect(parsed.cleanContent).toBe('Intro\n\nAnswer body')
  })

  it.each([
    ['Step 2: Reconcile totals', 'Reconcile totals'],
    ['step3.Check', 'Check'],
    ['12) Send', 'Send'],
    ['7: Seven', 'Seven'],
    ['Step 9', 'Step 9'],
    ['', 'Step 1'],
  ])('step text %j is titled %j', (stepText, title) => {
    expect(parseAgentContent(`<plan><step>${stepText}</step></plan>`).plan?.steps[0].title).toBe(title)
  })

  it('an answer that is only a plan has no clean content; a goal alone is a plan', () => {
    const onlyPlan = parseAgentContent('<plan><goal>G</goal><step>A</step></plan>')
    expect(onlyPlan.cleanContent).toBe('')
    expect(parseAgentContent('<plan><goal>Only goal</goal></plan>').plan).toEqual({ goal: 'Only goal', steps: [] })
    expect(parseAgentContent('<plan><step>x</step></plan>').plan?.goal).toBe('Execution Plan')
    expect(parseAgentContent('<plan>nothing here</plan>rest').plan).toBeNull()
  })

  it('collects thoughts once each, and an unterminated thought runs to the end', () => {
    const parsed = parseAgentContent('<thought>a</thought>Hi<Thought> a </THOUGHT><thought></thought> there<thought>still stre')
    expect(parsed.thoughts).toEqual(['a', 'still stre'])
    expect(parsed.thought).toBe('a\n\nstill stre')
    expect(parsed.cleanContent).toBe('Hi there')
  })

  it.each([
    ['self-closing call tag', 'Before <call:web_search query="x"/> after', 'Before  after'],
    ['call element', 'A<call:filesystem_read>{"path":"a"}</call:filesystem_read>B', 'AB'],
    ['unterminated call element', 'Done.<call:shell_execute>{"command":"ls', 'Done.'],
    ['brace block with nested braces and a brace in a string', 'X call:math {"a":{"b":"}"}} Y', 'X  Y'],
    ['stray tags', 'a</plan> b <goal> c </step><call:foo>', 'a b  c'],
  ])('clean content drops a %s', (_what, input, clean) => {
    expect(parseAgentContent(input).cleanContent).toBe(clean)
  })
})

describe('normalizeAgentMarkdown', () => {
  it.each([
    [
      'plan written out in Markdown',
      'Start<plan><goal>Ship it</goal><step status="completed">Step 1: Build</step><step> </step><step>2. Test<thought>t</thought></step></plan>End',
      'Start\n🎯 **Mục tiêu:** Ship it\n\n1. Build\n2. Test\nEnd',
    ],
    ['plan without goal', '<plan><step>Only</step></plan>', '1. Only'],
    ['thoughts on their own lines', 'a<thought>  think  </thought>b', 'a\nthink\nb'],
    ['calls become line breaks', 'one<call:x/>two call:y {"k":1}three', 'one\ntwo \nthree'],
    ['runs of line breaks squeezed', 'a\n\n\n\n<step>b', 'a\n\nb'],
    ['empty input', '', ''],
  ])('%s', (_what, input, output) => {
    expect(normalizeAgentMarkdown(input)).toBe(output)
  })
})

describe('stepTitle', () => {
  const long = 'x'.repeat(85)
  it.each([
    ['tool step with a title', { title: 'Mine', toolCalls: [{}] }, 'Mine'],
    ['tool step without a title', { toolCalls: [{}], thought: 'ignored' }, 'Tool Execution'],
    ['plan goal', { thought: '<plan><goal><b>Close</b> month</goal></plan>' }, '🎯 Kế hoạch: Close month'],
    ['long goal cut', { thought: `<goal>${long}</goal>` }, `🎯 Kế hoạch: ${'x'.repeat(80)}…`],
    ['first step when no goal', { thought: '<plan><step>Step 1: Load</step></plan>' }, '🎯 Kế hoạch: Load'],
    ['plan without text', { thought: '<plan></plan>' }, '🎯 Kế hoạch thực thi'],
    ['first useful line', { thought: '## \n- ab\n### * Analyse revenue\nmore' }, 'Analyse revenue'],
    ['tag-like lines skipped', { thought: '<tag>\nvalue>\n• Real line' }, 'Real line'],
    ['long line cut', { thought: long }, 'x'.repeat(80) + '…'],
    ['fallback with iteration', { thought: 'ok', iteration: 3 }, 'Bước 3: Thực thi & Suy luận'],
    ['fallback without iteration', {}, 'Bước 1: Thực thi & Suy luận'],
    ['mark-up of the line dropped', { thought: 'Wrote **output/summary.md** with `3` rows' }, 'Wrote output/summary.md with 3 rows'],
    ['mark-up of the goal dropped', { thought: '<goal>Close **Q3** books</goal>' }, '🎯 Kế hoạch: Close Q3 books'],
  ])('%s', (_what, step, title) => {
    expect(stepTitle(step)).toBe(title)
  })
})

describe('plainInline', () => {
  it.each([
    ['**output/summary.md**', 'output/summary.md'],
    ['__bold__ and *it* and _it_', 'bold and it and it'],
    ['see [the plan](workings/plans/plan_a.md)', 'see the plan'],
    ['`code` ~~old~~', 'code old'],
    ['plan_q3_final.md stays', 'plan_q3_final.md stays'],
    ['a * b * c', 'a * b * c'],
    ['glob **/*.md', 'glob **/*.md'],
  ])('%s', (input, output) => {
    expect(plainInline(input)).toBe(output)
  })
})

describe('plainInline on any text', () => {
  // The patterns the tray's titles were first made with: on short texts they say what the
  // single-pass version must give; on long ones they took the square of the length.
  const byPatterns = (text: string) =>
    text
      .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
      .replace(/`([^`]+)`/g, '$1')
      .replace(/(\*\*|__)(?=\S)(.+?)(?<=\S)\1/g, '$2')
      .replace(/~~(?=\S)(.+?)(?<=\S)~~/g, '$1')
      .replace(/(^|[^\w*])([*_])(?=[^\s*_])(.+?)(?<=[^\s*_])\2(?![\w*])/g, '$1$3')
  const alphabet = ['*', '_', '~', '`', '[', ']', '(', ')', '!', ' ', '\n', 'a', 'b', '-', '.', '\u00a0']
  // A fixed sequence of short texts over the marks, the same on every run.
  let seed = 7
  const random = (n: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed % n
  }
  const texts = Array.from({ length: 20000 }, () => Array.from({ length: random(14) }, () => alphabet[random(alphabet.length)]).join(''))

  it('gives what the patterns give', () => {
    const differ = texts.filter((t) => plainInline(t) !== byPatterns(t))
    expect(differ.map((t) => [t, plainInline(t), byPatterns(t)])).toEqual([])
  })

  // Marks that never close leave the line as it is; runs of one mark close at once, so the
  // patterns above are quick on them and say what they give.
  it.each(['x-_y', '`', '[', '-', '[a](b', '~~ a', '_a'])('keeps a megabyte of %j as it is', (unit) => {
    const line = unit.repeat((1 << 20) / unit.length)
    expect(plainInline(line) === line).toBe(true)
  })
  it.each(['*', '_', '~'])('takes the pairs off a megabyte of %j as the patterns do', (unit) => {
    const line = unit.repeat(1 << 20)
    expect(plainInline(line) === byPatterns(line)).toBe(true)
  })

  it('takes the marks off a long line wherever they close', () => {
    const words = 'a_b '.repeat(50_000)
    expect(plainInline(`_${words}end_ [link](x) **${words}end**`) === `${words}end link ${words}end`).toBe(true)
  })
})

describe('titles of long texts', () => {
  it.each([
    ['a line of x-_y', 'x-_y'.repeat(262_144), 'x-_y'.repeat(20) + '…'],
    ['a goal of stars', `<goal>${'*'.repeat(1 << 20)}</goal>`, `🎯 Kế hoạch: ${'*'.repeat(80)}…`],
    ['a line with its mark-up early', `__Done__ with ${'x'.repeat(1 << 20)}`, `Done with ${'x'.repeat(70)}…`],
  ])('%s is cut to 80 characters', (_what, thought, title) => {
    expect(stepTitle({ thought })).toBe(title)
  })
})

describe('mark-up of long texts', () => {
  it.each([
    ['call tags never closed', '<call:x>'],
    ['tags never ended', '<plan '],
    ['thoughts', '<thought>t</thought>'],
  ])('%s leave the answer in one pass', (_what, unit) => {
    const text = unit.repeat(Math.ceil((1 << 20) / unit.length))
    const parsed = parseAgentContent(`before ${text}`)
    expect(parsed.cleanContent.startsWith('before')).toBe(true)
    expect(normalizeAgentMarkdown(`before ${text}`).startsWith('before')).toBe(true)
  })
})

describe('trackBadge', () => {
  it.each([
    ['Track: Finance review', 'Finance Track'],
    ['this is TRACK A', 'Finance Track'],
    ['[media] plan', 'Media Track'],
    ['track c ops', 'Operations Track'],
    ['Executive Briefing', 'Executive Synthesis'],
    // The first matching rule wins: finance is tested before synthesis.
    ['[finance] synthesis', 'Finance Track'],
  ])('%j gives %j', (text, label) => {
    expect(trackBadge(text)?.label).toBe(label)
  })
  it('gives none for plain text', () => expect(trackBadge('nothing special')).toBeNull())
})

describe('planFileOf', () => {
  it.each([
    [{ planFile: 'workings/plans/custom.md' }, 'see workings/plans/plan_x.md', 'workings/plans/custom.md'],
    [{ planFile: 7 }, 'wrote workings/plans/plan_Q3-close_v2.md today', 'workings/plans/plan_Q3-close_v2.md'],
    [null, 'no plan path workings/plans/plan_.md', null],
  ])('%j with %j gives %j', (meta, content, file) => {
    expect(planFileOf(meta, content)).toBe(file)
  })
})
