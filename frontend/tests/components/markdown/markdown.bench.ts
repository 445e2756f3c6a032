// How long the renderer takes for a long answer (about 1 MB of mixed Markdown).
// Run with `npx vitest bench --run tests/markdown.bench.ts`.
import { bench, describe } from 'vitest'
import { parseMarkdown } from '../../../src/components/markdown/markdown'

const section = [
  '## Findings',
  'The **totals** match the *ledger* except for `INV-2024-0042`, see [the report](https://example.org/r?a=1&b=2).',
  '- item one with ***emphasis***',
  '1. first step',
  '> a quoted remark <not a tag>',
  '| Account | Amount |',
  '|---|---|',
  '| 1000 | **1,234.50** |',
  '| 2000 | 99.00 |',
  '```sql',
  'SELECT account, SUM(amount) FROM ledger GROUP BY account;',
  '```',
  '',
].join('\n')
const answer = section.repeat(Math.ceil(1_000_000 / section.length))

describe('Markdown renderer', () => {
  bench('a 1 MB answer', () => {
    parseMarkdown(answer)
  })
})
