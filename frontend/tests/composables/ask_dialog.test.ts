// The app's own question, prompt and notice dialog: where the keyboard starts, what Escape and
// Enter answer, where the focus goes back to, its buttons in either language; and no view that
// still asks through the web engine's bare alert, confirm or prompt boxes.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative, resolve } from 'node:path'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, type App } from 'vue'
import AskDialog from '../../src/components/dialogs/AskDialog.vue'
import { ask, confirmAsk, tell } from '../../src/composables/useAskDialog'
import { translate } from '../../src/i18n'
import { usePreferencesStore } from '../../src/stores/preferences'

let app: App | null = null
let root: HTMLElement

beforeEach(() => {
  root = document.createElement('div')
  document.body.appendChild(root)
  const pinia = createPinia()
  setActivePinia(pinia)
  app = createApp({ render: () => [h('main', { tabindex: '-1' }, [h('button', { id: 'opener' }, 'Open')]), h(AskDialog)] })
  app.use(pinia).mount(root)
  document.getElementById('opener')!.focus()
})

afterEach(() => {
  app?.unmount()
  app = null
  root.remove()
})

const settle = async () => {
  for (let i = 0; i < 3; i++) await nextTick()
}
const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]')
const byTest = (name: string) => document.querySelector<HTMLElement>(`[data-test="${name}"]`)
const key = (target: Element, k: string) => target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }))

describe('the app\'s own dialog', () => {
  it('starts a question on the agreeing button, so that Enter agrees; Escape cancels and the focus goes back', async () => {
    const answer = confirmAsk({ title: 'Delete file', message: 'Delete "a.csv"?', confirmText: 'Delete', danger: true })
    await settle()
    expect(dialog()?.getAttribute('aria-labelledby')).toBeTruthy()
    expect(document.activeElement).toBe(byTest('ask-confirm'))
    key(document.activeElement!, 'Escape')
    await expect(answer).resolves.toBe(false)
    await settle()
    expect(dialog()).toBeNull()
    expect(document.activeElement?.id).toBe('opener')
  })

  it('starts a prompt on its field; Enter there agrees with the text typed, and an empty one is not taken', async () => {
    const answer = ask({ title: 'New File', message: '', confirmText: 'Create', input: { label: 'Name' } })
    await settle()
    const field = byTest('ask-input') as HTMLInputElement
    expect(document.activeElement).toBe(field)
    key(field, 'Enter')
    await settle()
    expect(dialog()).not.toBeNull()
    field.value = '  notes.md '
    field.dispatchEvent(new Event('input'))
    key(field, 'Enter')
    await expect(answer).resolves.toBe('notes.md')
    await settle()
    expect(document.activeElement?.id).toBe('opener')
  })

  it.each(['en', 'vi'] as const)('draws a notice with its one button only, in %s', async (language) => {
    usePreferencesStore().language = language
    const told = tell({ title: 'File operation failed', message: 'Failed to delete: gone' })
    await settle()
    expect(byTest('ask-cancel')).toBeNull()
    expect(byTest('ask-confirm')?.textContent?.trim()).toBe(translate(language, 'ask_ok'))
    expect(document.activeElement).toBe(byTest('ask-confirm'))
    byTest('ask-confirm')!.click()
    await told
    await settle()
    expect(document.activeElement?.id).toBe('opener')
  })

  it('cancels in Vietnamese with the table\'s word', async () => {
    usePreferencesStore().language = 'vi'
    const answer = confirmAsk({ title: 'Xóa tệp', message: 'Xóa?', confirmText: 'Xóa' })
    await settle()
    expect(byTest('ask-cancel')?.textContent?.trim()).toBe('Hủy')
    byTest('ask-cancel')!.click()
    await expect(answer).resolves.toBe(false)
  })

  it('takes the keyboard to a question that replaces an open one, and the first one is cancelled', async () => {
    const first = ask({ title: 'New Folder', message: '', confirmText: 'Create', input: { label: 'Name' } })
    await settle()
    const second = confirmAsk({ title: 'Replace file', message: 'Replace a.csv?', confirmText: 'Replace' })
    await expect(first).resolves.toBeNull()
    await settle()
    expect(document.activeElement).toBe(byTest('ask-confirm'))
    byTest('ask-confirm')!.click()
    await expect(second).resolves.toBe(true)
  })
})

describe('the sources', () => {
  const src = resolve(__dirname, '..', '..', 'src')
  const files = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name)
      return statSync(path).isDirectory() ? files(path) : /\.(ts|vue)$/.test(name) ? [path] : []
    })
  const engineBoxes = ['alert', 'confirm', 'prompt']

  /** The calls of the engine's own boxes in `text`: through the window, or by a bare name the file does not define. */
  function engineCalls(text: string): string[] {
    const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`])\/\/.*$/gm, '$1')
    const found = [...code.matchAll(/\b(?:window|globalThis|self)\s*\.\s*(alert|confirm|prompt)\b/g)].map((m) => m[0])
    for (const name of engineBoxes) {
      // A function, variable, parameter or import of that name is the file's own.
      const own = `\\b(?:function|const|let|var)\\s+${name}\\b|import\\s*\\{[^}]*\\b${name}\\b[^}]*\\}|[(,]\\s*${name}\\s*[:,)=]`
      const defined = new RegExp(own).test(code)
      if (!defined && new RegExp(`(?<![\\w.$])${name}\\s*\\(`).test(code)) found.push(`${name}(`)
    }
    return found
  }

  it('finds the engine\'s boxes it looks for', () => {
    expect(engineCalls('window.alert("x")\nif (!confirm("y")) return\nconst n = globalThis.prompt("z")')).toEqual(['window.alert', 'globalThis.prompt', 'confirm('])
    expect(engineCalls('function confirm() {}\nconfirm()\n// window.alert("no")\nawait confirmAsk({})')).toEqual([])
    expect(engineCalls('function queue(confirm: (id: string) => void) {\n  confirm("id")\n}')).toEqual([])
  })

  it('hold no call of the engine\'s bare alert, confirm or prompt: every view asks through its own dialog', () => {
    const calls = files(src).flatMap((f) => engineCalls(readFileSync(f, 'utf8')).map((c) => `${relative(src, f)}: ${c}`))
    expect(calls).toEqual([])
  })
})
