// The question card: which option it starts with, when it can be confirmed, what it sends.
import { createPinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createApp, h, nextTick, type App } from 'vue'
import InteractiveQuestionCard from '../../../src/components/agent/InteractiveQuestionCard.vue'
import type { QuestionPrompt, UserQuestionAnswer } from '../../../src/api/records'

let app: App | null = null
let root: HTMLElement

function mount(question: QuestionPrompt) {
  const sent: UserQuestionAnswer[] = []
  root = document.createElement('div')
  document.body.appendChild(root)
  app = createApp({ render: () => h(InteractiveQuestionCard, { question, onSubmit: (a: UserQuestionAnswer) => sent.push(a) }) })
  app.use(createPinia()).mount(root)
  return sent
}

beforeEach(() => localStorage.setItem('zept_language_preference', 'en'))

afterEach(() => {
  app?.unmount()
  app = null
  root?.remove()
})

const options = [
  { id: 'a', label: 'Alpha' },
  { id: 'b', label: 'Beta', isRecommended: true },
  { id: 'c', label: 'Gamma' },
]
const inputs = () => [...root.querySelectorAll('input[type="radio"], input[type="checkbox"]')] as HTMLInputElement[]
const confirmButton = () => [...root.querySelectorAll('button')].find((b) => b.textContent?.includes('Confirm & Continue'))!
const custom = () => root.querySelector('input[type="text"]') as HTMLInputElement
/** Until the card takes answers; one that never does fails on the test's time limit. */
async function ready() {
  while (root.querySelector<HTMLElement>('.zept-question-card')?.dataset.ready !== 'true') await new Promise((r) => setTimeout(r, 5))
}

describe('question card', () => {
  it.each([
    ['the default option', { defaultOptionId: 'c', options }, [false, false, true]],
    ['the recommended option', { options }, [false, true, false]],
    ['the first option', { options: [options[0], options[2]] }, [true, false]],
  ])('starts with %s', async (_what, q, checked) => {
    mount({ requestId: 'r', question: 'Q?', ...q })
    await nextTick()
    expect(inputs().map((i) => i.checked)).toEqual(checked)
  })

  it('a multi-select question without a choice or text cannot be confirmed; text alone can', async () => {
    const sent = mount({ requestId: 'r1', question: 'Which?', options, isMultiSelect: true, allowCustom: true })
    await ready()
    inputs()[1].dispatchEvent(new Event('change'))
    await nextTick()
    expect(inputs().every((i) => !i.checked)).toBe(true)
    expect(confirmButton().disabled).toBe(true)
    custom().value = '  only this  '
    custom().dispatchEvent(new Event('input'))
    await nextTick()
    expect(confirmButton().disabled).toBe(false)
    inputs()[2].dispatchEvent(new Event('change'))
    inputs()[0].dispatchEvent(new Event('change'))
    await nextTick()
    confirmButton().click()
    await nextTick()
    // Labels follow the options' order, not the order of the clicks.
    expect(sent).toEqual([{ requestId: 'r1', selectedOptionIds: ['c', 'a'], selectedLabels: ['Alpha', 'Gamma'], customText: 'only this' }])
    // Once confirmed the card stays submitted.
    expect(confirmButton().disabled).toBe(true)
  })

  it('sends no custom text when the field is empty, and Enter in the field confirms', async () => {
    const sent = mount({ requestId: 'r2', question: 'Go?', options, allowCustom: true })
    await ready()
    custom().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await nextTick()
    expect(sent).toEqual([{ requestId: 'r2', selectedOptionIds: ['b'], selectedLabels: ['Beta'], customText: null }])
  })

  it('takes no Enter or click that came before it or in its first moment', async () => {
    const early = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
    await new Promise((r) => setTimeout(r, 2))
    const sent = mount({ requestId: 'r3', question: 'Go?', options, allowCustom: true })
    await nextTick()
    confirmButton().click()
    custom().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
    await ready()
    custom().dispatchEvent(early)
    await nextTick()
    expect(sent).toEqual([])
    confirmButton().click()
    expect(sent.map((a) => a.requestId)).toEqual(['r3'])
  })
})
