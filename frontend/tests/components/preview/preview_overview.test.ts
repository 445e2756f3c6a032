// The preview's overview with thousands of files: only the rows near the view are in the
// document, and scrolling brings the later ones in.
import { createPinia } from 'pinia'
import { afterEach, beforeEach, expect, it } from 'vitest'
import { createApp, h, nextTick, type App } from 'vue'
import DeliverablePreview from '../../../src/components/preview/DeliverablePreview.vue'
import type { ProjectDetail } from '../../../src/api/records'

let app: App | null = null
let root: HTMLElement

beforeEach(() => localStorage.setItem('zept_language_preference', 'en'))

afterEach(() => {
  app?.unmount()
  app = null
  root?.remove()
})

const files = (zone: string, count: number) =>
  Array.from({ length: count }, (_, i) => ({ id: `${zone}-${i}`, relativePath: `${zone}/f${i}.csv`, zone, sizeBytes: 10 }))

it('puts only the visible overview rows in the document', async () => {
  const detail = {
    project: { id: 'p', name: 'P' },
    inputFiles: files('input', 5000),
    workingsFiles: [],
    outputFiles: files('output', 3),
  } as unknown as ProjectDetail
  root = document.createElement('div')
  document.body.appendChild(root)
  app = createApp({ render: () => h(DeliverablePreview, { detail, selectedFile: null }) })
  app.use(createPinia()).mount(root)
  await nextTick()
  const heads = () => [...root.querySelectorAll('.zept-overview-head')].map((e) => e.textContent?.trim())
  const rows = () => [...root.querySelectorAll('.zept-overview-file')].map((e) => e.textContent?.trim())
  expect(heads()).toEqual(['Deliverables (3) Final', 'Workings & Drafts (0) Editable', 'Input Context (5000) Read-only'])
  expect(root.textContent).toContain('No editable drafts or workings yet')
  expect(rows().length).toBeLessThan(60)
  expect(rows()).toContain('output/f0.csv')

  // Scrolled to the end: the last input file is there, the first ones are not.
  const scroller = root.querySelector('.zept-preview-overview') as HTMLElement
  scroller.scrollTop = 5006 * 32
  scroller.dispatchEvent(new Event('scroll'))
  await new Promise((r) => requestAnimationFrame(() => r(null)))
  await nextTick()
  expect(rows().some((r) => r?.startsWith('input/f4999.csv'))).toBe(true)
  expect(rows()).not.toContain('output/f0.csv')
  expect(rows().length).toBeLessThan(60)
})
