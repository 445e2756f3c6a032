// The Word preview sets the document's page headers, footnotes and page footers apart from its
// body; the texts here are those the back end makes of Word documents.
import { describe, expect, it } from 'vitest'
import { wordSections } from '../../../src/components/preview/wordSections'

describe('the parts of a Word document', () => {
  it.each([
    [
      'headers, body, footnotes and footers',
      '> [Header] Quarterly header\n\n# Main title\n\nFirst **bold** line\n\n---\n**Footnotes:**\nThe footnote text.\n\n> [Footer] Page footer text',
      { headers: ['Quarterly header'], body: '# Main title\n\nFirst **bold** line', footnotes: 'The footnote text.', footers: ['Page footer text'] },
    ],
    [
      'no body: the empty block before the footnotes',
      '> [Header] Third\n\n\n\n---\n**Footnotes:**\nOne Two',
      { headers: ['Third'], body: '', footnotes: 'One Two', footers: [] },
    ],
    ['a body and a footer', 'before\n\n> [Footer] Foot', { headers: [], body: 'before', footnotes: null, footers: ['Foot'] }],
    ['a footer alone', '> [Footer] Foot', { headers: [], body: '', footnotes: null, footers: ['Foot'] }],
    [
      'two of each, a table ending the body',
      '> [Header] One\n\n> [Header] Two\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n\n\n\n> [Footer] Three\n\n> [Footer] Four',
      { headers: ['One', 'Two'], body: '| a | b |\n| --- | --- |\n| 1 | 2 |', footnotes: null, footers: ['Three', 'Four'] },
    ],
    [
      'a body whose own lines only look alike',
      'Intro\n\n> [Header] quoted\n\n---\n\n**Footnotes:** in the text',
      { headers: [], body: 'Intro\n\n> [Header] quoted\n\n---\n\n**Footnotes:** in the text', footnotes: null, footers: [] },
    ],
    ['an empty document', '', { headers: [], body: '', footnotes: null, footers: [] }],
  ])('%s', (_what, text, parts) => {
    expect(wordSections(text)).toEqual(parts)
  })
})
