import { onBeforeUnmount, ref } from 'vue'

/** Copies text and shows which copy succeeded for `ms` milliseconds; clipboard failures are logged only. */
export function useCopied(ms: number) {
  const copied = ref<string | null>(null)
  let timer: ReturnType<typeof setTimeout> | undefined
  async function copy(text: string, mark = 'copied') {
    try {
      await navigator.clipboard.writeText(text)
    } catch (e) {
      console.error('Copy failed:', e)
      return
    }
    copied.value = mark
    clearTimeout(timer)
    timer = setTimeout(() => (copied.value = null), ms)
  }
  onBeforeUnmount(() => clearTimeout(timer))
  return { copied, copy }
}
