// The Markdown renderer: block splitting, inline formatting and escaping, and
// that hostile text never becomes an element or an attribute.
import { describe, expect, it } from 'vitest'
import { createPinia } from 'pinia'
import { createApp, nextTick } from 'vue'
import MarkdownMessage from '../../../src/components/markdown/MarkdownMessage.vue'
import { markdownBlocks, parseMarkdown, renderInline } from '../../../src/components/markdown/markdown'

/** The page's store, its language English (the renderer's buttons are drawn from the tables). */
function englishPage() {
  localStorage.setItem('zept_language_preference', 'en')
  return createPinia()
}

function mountMarkdown(content: string): HTMLElement {
  const root = document.createElement('div')
  createApp(MarkdownMessage, { content }).use(englishPage()).mount(root)
  return root
}

const html = (content: string) => {
  const blocks = parseMarkdown(content)
  expect(blocks).toHaveLength(1)
  const [block] = blocks
  if (block.kind !== 'text') throw new Error(`expected text, got ${block.kind}`)
  return block.html
}

describe('text runs', () => {
  it.each([
    ['# Title', '<h2 class="chat-heading-1">Title</h2>'],
    ['## Part', '<h3 class="chat-heading-2">Part</h3>'],
    ['### Point', '<h4 class="chat-heading-3">Point</h4>'],
    ['#### Deep', '<p class="chat-paragraph">#### Deep</p>'],
    ['#NoSpace', '<p class="chat-paragraph">#NoSpace</p>'],
    ['- one', '<li class="chat-list-item">one</li>'],
    ['* two', '<li class="chat-list-item">two</li>'],
    ['  3. three', '<li class="chat-list-item chat-list-numbered" value="3">three</li>'],
    ['> said', '<blockquote class="chat-quote">said</blockquote>'],
    ['plain text', '<p class="chat-paragraph">plain text</p>'],
    ['a\n\nb', '<p class="chat-paragraph">a</p><div class="chat-spacer"></div><p class="chat-paragraph">b</p>'],
  ])('%j', (source, expected) => {
    expect(html(source)).toBe(expected)
  })

  // Each item as [depth, number or null, text], read back from the HTML.
  const items = (source: string) =>
    [...html(source).matchAll(/<li class="chat-list-item(?: chat-list-depth-(\d))?( chat-list-numbered)?"(?: value="(\d+)")?>(.*?)<\/li>/g)].map(
      ([, depth, numberedClass, value, text]) => [Number(depth ?? 0), numberedClass ? Number(value) : null, text],
    )
  it.each([
    ['an ordered list keeps its numbers', '1. one\n2. two\n3. three', [[0, 1, 'one'], [0, 2, 'two'], [0, 3, 'three']]],
    ['a list that starts at seven', '7. seven\n8. eight', [[0, 7, 'seven'], [0, 8, 'eight']]],
    ['ordered items nested in bullets and back', '- a\n  1. a1\n  2. a2\n- b', [[0, null, 'a'], [1, 1, 'a1'], [1, 2, 'a2'], [0, null, 'b']]],
    ['bullets nested in ordered items, four spaces', '1. a\n    - x\n        - y\n2. b', [[0, 1, 'a'], [1, null, 'x'], [2, null, 'y'], [0, 2, 'b']]],
    ['a blank line keeps the nesting', '- a\n\n  - b', [[0, null, 'a'], [1, null, 'b']]],
    ['a paragraph ends the list', '  - a\ntext\n  - b', [[0, null, 'a'], [0, null, 'b']]],
    ['an indented paragraph keeps it', '- a\n  more of a\n  - b', [[0, null, 'a'], [1, null, 'b']]],
    ['a tab counts as four spaces', '- a\n\t- b', [[0, null, 'a'], [1, null, 'b']]],
    ['deeper than six levels stays at six', Array.from({ length: 8 }, (_, i) => ' '.repeat(2 * i) + '- x').join('\n'), [0, 1, 2, 3, 4, 5, 6, 6].map((d) => [d, null, 'x'])],
  ])('%s', (_, source, expected) => {
    expect(items(source)).toEqual(expected)
  })

  it('keeps the nesting across the stretches of a long run', () => {
    const source = '- a\n  - b\n  - c\n    - d'
    const joined = parseMarkdown(source, 1)
      .map((b) => (b.kind === 'text' ? b.html : ''))
      .join('')
    expect(joined).toBe(html(source))
  })

  it('adds no block for a run of blank lines', () => {
    expect(parseMarkdown('\n   \n')).toEqual([])
  })

  it('cuts long runs into blocks whose HTML together is the run, code and tables kept whole', () => {
    const source = ['# T', 'a', '', 'b', 'c', '```', 'x', 'y', 'z', '```', 'd', 'e', 'f'].join('\n')
    const whole = parseMarkdown(source)
    const cut = parseMarkdown(source, 2)
    expect(cut.map((b) => b.kind)).toEqual(['text', 'text', 'text', 'code', 'text', 'text'])
    const texts = (blocks: typeof whole) => blocks.filter((b) => b.kind === 'text').map((b) => (b as { html: string }).html).join('')
    expect(texts(cut)).toBe(texts(whole))
    expect(cut.find((b) => b.kind === 'code')).toEqual(whole.find((b) => b.kind === 'code'))
  })
})

describe('inline formatting', () => {
  it.each([
    ['***both***', '<strong><em>both</em></strong>'],
    ['**bold** and *it*', '<strong>bold</strong> and <em>it</em>'],
    ['**a** **b**', '<strong>a</strong> <strong>b</strong>'],
    ['a ** b', 'a ** b'],
    ['2 * 3 * 4', '2 <em> 3 </em> 4'],
    ['`x < y`', '<code class="inline-code">x &lt; y</code>'],
    ['``', '``'],
    [
      '[site](https://example.org/a?b=1&c=2)',
      '<a href="https://example.org/a?b=1&amp;c=2" target="_blank" rel="noopener noreferrer" class="chat-link">site<span class="link-icon"> ↗</span></a>',
    ],
    ['[ftp](ftp://example.org)', '[ftp](ftp://example.org)'],
    ['[spaced](https://a b)', '[spaced](https://a b)'],
    ['[empty](https://)', '[empty](https://)'],
    ['[[x](http://a)', '<a href="http://a" target="_blank" rel="noopener noreferrer" class="chat-link">[x<span class="link-icon"> ↗</span></a>'],
  ])('%j', (source, expected) => {
    expect(renderInline(source)).toBe(expected)
  })
})

describe('hostile text stays text', () => {
  it.each([
    ['<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['[x](javascript:alert(1))', '[x](javascript:alert(1))'],
    ["it's \"quoted\"", 'it&#39;s &quot;quoted&quot;'],
    [
      '[x](http://a"onmouseover="alert(1))',
      '<a href="http://a&quot;onmouseover=&quot;alert(1" target="_blank" rel="noopener noreferrer" class="chat-link">x<span class="link-icon"> ↗</span></a>)',
    ],
  ])('%j', (source, expected) => {
    expect(renderInline(source)).toBe(expected)
  })

  it('makes no element from tags, handlers or script addresses in a rendered message', () => {
    const content = [
      '# Title',
      '<script>window.__pwned = 1</script>',
      '<img src=x onerror="window.__pwned = 2">',
      '[x](javascript:alert(1))',
      '| a | <b>b</b> |',
      '|---|---|',
      '| <i>c</i> | d |',
    ].join('\n')
    const root = mountMarkdown(content)
    expect(root.querySelectorAll('script, img, b, i')).toHaveLength(0)
    expect(root.querySelectorAll('a')).toHaveLength(0)
    expect(root.querySelector('h2.chat-heading-1')?.textContent).toBe('Title')
    expect(root.textContent).toContain('<script>window.__pwned = 1</script>')
    expect(root.textContent).toContain('<img src=x onerror="window.__pwned = 2">')
    expect(root.querySelector('th:nth-child(2)')?.textContent).toBe('<b>b</b>')
    for (const el of root.querySelectorAll('*')) {
      for (const attr of el.getAttributeNames()) expect(attr.startsWith('on')).toBe(false)
    }
  })
})

describe('blocks', () => {
  it('reads a fenced block with its language and closing line', () => {
    expect(parseMarkdown('before\n```Py-3_x extra\nprint(1)\n  ```\nafter')).toEqual([
      { kind: 'text', html: '<p class="chat-paragraph">before</p>' },
      { kind: 'code', language: 'py-3_x', code: 'print(1)' },
      { kind: 'text', html: '<p class="chat-paragraph">after</p>' },
    ])
  })

  it('names a fence without a language "code" and runs an unclosed fence to the end', () => {
    expect(parseMarkdown('```\n# not a heading\n<b>raw</b>')).toEqual([
      { kind: 'code', language: 'code', code: '# not a heading\n<b>raw</b>' },
    ])
  })

  it('reads a pipe table and stops at the first line that is not a row', () => {
    expect(parseMarkdown('| a | b |\n|---|:-:|\n| 1 | **2** |\n|3|4|\nafter')).toEqual([
      { kind: 'table', headers: ['a', 'b'], rows: [['1', '**2**'], ['3', '4']], align: ['left', 'center'] },
      { kind: 'text', html: '<p class="chat-paragraph">after</p>' },
    ])
  })

  it('keeps a bar written "\\|" inside its cell, as the tables of Word documents and sheets write it', () => {
    expect(parseMarkdown('| A\\|B | GrandTotal | \n| --- | --- | \n| Outer | x1 \\| y1 | ')).toEqual([
      { kind: 'table', headers: ['A|B', 'GrandTotal'], rows: [['Outer', 'x1 | y1']], align: ['left', 'left'] },
    ])
  })

  it.each([
    ['|---|---|', ['left', 'left']],
    ['| :--- | ---: | :---: |', ['left', 'right', 'center']],
    ['|---:|:--:|---|', ['right', 'center', 'left']],
  ])('reads the alignment of the columns from %j', (separator, align) => {
    const [table] = parseMarkdown(`| a | b | c |\n${separator}\n| 1 | 2 | 3 |`)
    expect(table).toMatchObject({ kind: 'table', align })
  })

  it('draws right-aligned and centred columns in the head and every row', () => {
    const root = mountMarkdown('| Item | Amount | Mark |\n|---|---:|:---:|\n| Rent | -1,200.00 | x |\n| Fee | 35.50 | y |')
    const classes = (selector: string) => [...root.querySelectorAll(selector)].map((cell) => cell.className)
    expect(classes('th')).toEqual(['', 'chat-cell-right', 'chat-cell-center'])
    expect(classes('tbody tr:nth-child(2) td')).toEqual(['', 'chat-cell-right', 'chat-cell-center'])
    expect(root.querySelector('td.chat-cell-right')?.textContent).toBe('-1,200.00')
  })

  it('shows a pipe line followed by a plain rule as text', () => {
    expect(parseMarkdown('| a | b |\n---\nend')).toEqual([
      {
        kind: 'text',
        html: '<p class="chat-paragraph">| a | b |</p><p class="chat-paragraph">---</p><p class="chat-paragraph">end</p>',
      },
    ])
  })

  it('renders the table cells with inline formatting and the code as plain text', () => {
    const root = mountMarkdown('| **h** |\n|---|\n| `c` |\n```js\n<b>x</b>\n```')
    const text = (selector: string) => root.querySelector(selector)?.textContent?.trim()
    expect(text('th strong')).toBe('h')
    expect(text('td code.inline-code')).toBe('c')
    expect(text('pre code')).toBe('<b>x</b>')
    expect(text('.chat-code-lang')).toBe('js')
    expect(text('.chat-code-copy')).toBe('Copy code')
  })
})

describe('long and unbalanced input', () => {
  // Each of these would take quadratic time with patterns retried from every position.
  it.each([
    ['openers without closers', '*'.repeat(1) + ' ***x'.repeat(40_000)],
    ['brackets without links', '[a'.repeat(100_000) + ']'],
    ['backquotes', '`'.repeat(200_000)],
    ['many lines', '| a |\n'.repeat(50_000)],
    ['brackets before one unfinished address', '['.repeat(100_000) + '](http://' + 'a'.repeat(100_000)],
  ])('finishes on %s', (_, content) => {
    const blocks = parseMarkdown(content)
    expect(blocks.length).toBeGreaterThan(0)
  })
  it('cuts a megabyte line without a space into pieces of the size asked for', () => {
    const line = 'x-_y'.repeat(1 << 18)
    const blocks = parseMarkdown(line, 40, 4000)
    expect(blocks.length).toBe(Math.ceil((1 << 20) / 4000))
    expect(blocks.map((b) => (b.kind === 'text' ? b.html.replace(/<[^>]*>/g, '') : '')).join('')).toBe(line)
  })
})

describe('long text drawn a stretch at a time', () => {
  it.each([
    ['a short word stays whole', 'x'.repeat(48), 'x'.repeat(48)],
    ['a long word breaks every 16 characters past 48', 'x'.repeat(80), `${'x'.repeat(48)}<wbr>${'x'.repeat(16)}<wbr>${'x'.repeat(16)}`],
    ['spaces start a new word', `${'x'.repeat(40)} ${'y'.repeat(40)}`, `${'x'.repeat(40)} ${'y'.repeat(40)}`],
    ['an entity counts as one character and is never cut', `${'x'.repeat(47)}&${'y'.repeat(3)}`, `${'x'.repeat(47)}&amp;<wbr>yyy`],
    ['a link address is never cut', `[a](https://example.org/${'p'.repeat(60)})`, `<a href="https://example.org/${'p'.repeat(60)}" target="_blank" rel="noopener noreferrer" class="chat-link">a<span class="link-icon"> ↗</span></a>`],
    ['a character outside the basic plane stays whole', '😀'.repeat(60), `${'😀'.repeat(48)}<wbr>${'😀'.repeat(12)}`],
  ])('%s', (_, source, expected) => {
    expect(renderInline(source)).toBe(expected)
  })

  it('cuts a long paragraph line into paragraphs of its own, near a space, and keeps headings whole', () => {
    const words = Array.from({ length: 3000 }, (_, i) => `w${i}`).join(' ')
    const cut = parseMarkdown(`# ${words}\n${words}\nend`, 40, 8000)
    expect(cut[0]).toEqual({ kind: 'text', html: expect.stringMatching(/^<h2 class="chat-heading-1">w0 .*w2999<\/h2>$/) })
    const pieces = cut.slice(1, -1).map((b) => (b as { html: string }).html)
    expect(pieces.length).toBe(Math.ceil(words.length / 8000))
    expect(pieces.slice(0, -1).every((h) => h.startsWith('<p class="chat-paragraph chat-paragraph-cut">'))).toBe(true)
    expect(pieces.at(-1)).toMatch(/^<p class="chat-paragraph">/)
    const text = pieces.map((h) => h.replace(/<[^>]*>/g, '')).join('')
    expect(text).toBe(words)
    expect(cut.at(-1)).toEqual({ kind: 'text', html: '<p class="chat-paragraph">end</p>' })
  })

  it('draws a long answer in stretches, a table in bodies, the next stretch with the button', async () => {
    const table = '| a | b |\n|---|---|\n' + Array.from({ length: 3000 }, (_, i) => `| r${i} | **${i}** |`).join('\n')
    const root = document.createElement('div')
    const app = createApp(MarkdownMessage, { content: `Before\n${table}`, paged: true }).use(englishPage())
    app.mount(root)
    await nextTick()
    const rows = () => root.querySelectorAll('tbody tr').length
    const first = rows()
    expect(first).toBeGreaterThan(0)
    expect(first).toBeLessThan(3000)
    expect(root.querySelector('tbody tr td strong')?.textContent).toBe('0')
    const more = root.querySelector<HTMLButtonElement>('.markdown-show-more')
    expect(more?.textContent?.trim()).toBe('Show more')
    more!.click()
    await nextTick()
    expect(rows()).toBeGreaterThan(first)
    for (let i = 0; i < 200 && root.querySelector('.markdown-show-more'); i++) {
      root.querySelector<HTMLButtonElement>('.markdown-show-more')!.click()
      await nextTick()
    }
    expect(rows()).toBe(3000)
    expect(root.querySelectorAll('thead th')).toHaveLength(2)
    app.unmount()
  })

  it('parses a long document only as far as it draws, and the stretches put together are the whole', async () => {
    const section = (i: number) =>
      `## Part ${i}\n\nText of part ${i} with **bold**.\n- a point\n\n| k | v |\n|---|---|\n| ${i} | x |\n\n\`\`\`\ncode ${i}\n\`\`\`\n`
    const content = `# Report\n\n${Array.from({ length: 200 }, (_, i) => section(i)).join('')}`
    const reader = markdownBlocks(content, 40, 8000)
    expect(reader.next().value).toMatchObject({ kind: 'text' })
    expect(parseMarkdown(content, 40, 8000)).toHaveLength(600)

    const root = document.createElement('div')
    const app = createApp(MarkdownMessage, { content, paged: true }).use(englishPage())
    app.mount(root)
    await nextTick()
    expect(root.querySelector('.chat-heading-1')?.textContent).toBe('Report')
    expect(root.textContent).not.toContain('Part 199')
    for (let i = 0; i < 100 && root.querySelector('.markdown-show-more'); i++) {
      root.querySelector<HTMLButtonElement>('.markdown-show-more')!.click()
      await nextTick()
    }
    const whole = document.createElement('div')
    const all = createApp(MarkdownMessage, { content }).use(englishPage())
    all.mount(whole)
    await nextTick()
    expect(root.textContent).toBe(whole.textContent)
    expect(root.querySelectorAll('.chat-heading-2')).toHaveLength(200)
    app.unmount()
    all.unmount()
  })
})
