// Icons and colours of files by extension, shared by the tree, the tabs and the preview cards.
import {
  mdiCodeJson,
  mdiFileDelimited,
  mdiFileDocumentOutline,
  mdiFileExcel,
  mdiFileImage,
  mdiFileOutline,
  mdiFilePdfBox,
  mdiFilePowerpoint,
  mdiFileWord,
  mdiFolderZip,
  mdiLanguageHtml5,
  mdiLanguagePython,
  mdiLanguageRust,
  mdiLanguageTypescript,
  mdiLanguageMarkdown,
} from '../../lib/explorerIcons'
import { extensionOf } from '../../lib/fileNames'

const muted = 'var(--zept-muted)'
const table: [string[], string, string][] = [
  [['xlsx', 'xls', 'xlsm', 'xlsb', 'ods'], mdiFileExcel, '#107c41'],
  [['docx', 'doc'], mdiFileWord, '#185abd'],
  [['pptx', 'ppt'], mdiFilePowerpoint, '#d24726'],
  [['pdf'], mdiFilePdfBox, '#e81123'],
  [['csv', 'tsv'], mdiFileDelimited, '#008272'],
  [['json', 'yaml', 'yml'], mdiCodeJson, '#f2c811'],
  [['md', 'markdown'], mdiLanguageMarkdown, muted],
  [['txt'], mdiFileDocumentOutline, muted],
  [['zip', 'tar', 'gz'], mdiFolderZip, '#d83b01'],
  [['py'], mdiLanguagePython, '#3776ab'],
  [['ts', 'js'], mdiLanguageTypescript, '#3178c6'],
  [['rs'], mdiLanguageRust, '#dea584'],
  [['html', 'htm', 'css', 'scss'], mdiLanguageHtml5, '#e34f26'],
  [['png', 'jpg', 'jpeg', 'svg', 'webp'], mdiFileImage, '#8a2be2'],
]

/** Every extension that has an icon of its own. */
export const iconExtensions = (): string[] => table.flatMap(([exts]) => exts)

export function fileIcon(path: string): { path: string; color: string } {
  const ext = extensionOf(path)
  const row = table.find(([exts]) => exts.includes(ext))
  return row ? { path: row[1], color: row[2] } : { path: mdiFileOutline, color: muted }
}

export const zoneColor = (zone: string) =>
  zone === 'output' ? 'var(--zept-success, #198754)' : zone === 'input' ? 'var(--zept-accent)' : '#b26a00'
