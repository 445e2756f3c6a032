// What the project settings' calculation tab says of the project's own database, in each language.
import { createPinia } from 'pinia'
import { afterEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, type App } from 'vue'
import ProjectSettingsModal from '../../../src/components/studio/ProjectSettingsModal.vue'
import type { ProjectRecord } from '../../../src/api/records'

let app: App | null = null
let root: HTMLElement | null = null

afterEach(() => {
  localStorage.clear()
  app?.unmount()
  app = null
  root?.remove()
})

const project: ProjectRecord = { id: 'p1', name: 'Báo cáo quý', directoryPath: '/work/p1', templateId: null, updatedAt: '2025-01-01T00:00:00Z' }

describe('the calculation tab', () => {
  it.each([
    ['en', 'Isolated Database: workings/.analytics.db'],
    ['vi', 'Cơ sở dữ liệu riêng: workings/.analytics.db'],
  ])('in %s names the database after its label and a space', async (language, expected) => {
    localStorage.setItem('zept_language_preference', language)
    root = document.createElement('div')
    document.body.appendChild(root)
    app = createApp({ render: () => h(ProjectSettingsModal, { show: true, project }) })
    app.use(createPinia()).mount(root)
    await nextTick()
    const tabs = [...document.querySelectorAll<HTMLButtonElement>('[role="tab"]')]
    tabs[2].click()
    await nextTick()
    const texts = [...document.querySelectorAll('[role="tabpanel"] p')].map((p) => p.textContent)
    expect(texts).toContain(expected)
  })
})
