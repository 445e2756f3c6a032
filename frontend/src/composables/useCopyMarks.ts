import { onBeforeUnmount, reactive } from 'vue'

/**
 * Copy buttons that show a "copied" mark for a while after a copy. Each mark is named, so one
 * view can hold several buttons; the marks' timers end with the component.
 */
export function useCopyMarks() {
  const marks = reactive<Record<string, boolean>>({})
  const timers = new Map<string, ReturnType<typeof setTimeout>>()

  async function copy(name: string, text: string, ms = 2000): Promise<boolean> {
    try {
      await navigator.clipboard.writeText(text)
    } catch (e) {
      console.error('Copy to clipboard failed:', e)
      return false
    }
    marks[name] = true
    clearTimeout(timers.get(name))
    timers.set(
      name,
      setTimeout(() => {
        marks[name] = false
        timers.delete(name)
      }, ms),
    )
    return true
  }

  onBeforeUnmount(() => {
    for (const t of timers.values()) clearTimeout(t)
  })

  return { marks, copy }
}
