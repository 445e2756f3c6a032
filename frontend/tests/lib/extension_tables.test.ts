// The previews' viewers and the explorer's icons by extension, held to tests/fixtures/file_extensions.tsv,
// the one file that says what each of the program's four extension tables answers (the back end's
// two are held to it by tests/documents/extension_tables_test.cpp).
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import * as icons from '../../src/lib/explorerIcons'
import { fileIcon, iconExtensions } from '../../src/components/explorer/fileIcons'
import { previewExtensions, previewKind } from '../../src/components/preview/previewRules'

const rows = readFileSync(join(__dirname, '..', '..', '..', 'tests', 'fixtures', 'file_extensions.tsv'), 'utf8')
  .split('\n')
  .filter((line) => line && !line.startsWith('#'))
  .slice(1)
  .map((line) => {
    const [extension, , , preview, icon] = line.split('\t')
    return { extension, preview, icon }
  })
const iconName = (path: string) => Object.entries(icons).find(([, value]) => value === path)?.[0] ?? '?'

describe('the extension tables of the front end', () => {
  it('answer for every extension as the shared table says', () => {
    expect(rows.length).toBeGreaterThan(30)
    for (const row of rows) {
      const file = `report.${row.extension}`
      expect([row.extension, previewKind(file) ?? '-']).toEqual([row.extension, row.preview])
      const icon = fileIcon(file).path === icons.mdiFileOutline ? '-' : iconName(fileIcon(file).path)
      expect([row.extension, icon]).toEqual([row.extension, row.icon])
    }
  })

  it('name no extension that the shared table leaves out', () => {
    const listed = new Set(rows.map((r) => r.extension))
    expect([...previewExtensions(), ...iconExtensions()].filter((e) => !listed.has(e))).toEqual([])
  })
})
