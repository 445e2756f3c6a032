import { nextTick, onBeforeUnmount, ref, watch, type Ref, type WatchSource } from 'vue'

/** How close to its end a list counts as being at the bottom, in pixels. */
export const BOTTOM_THRESHOLD = 120

/**
 * Keeps a message list at its end while the reader is there, and marks unread messages when the
 * reader has scrolled up. `changes` are the things whose change may add content.
 */
export function useChatScroll(list: Ref<HTMLElement | null>, changes: WatchSource[]) {
  const atBottom = ref(true)
  const unread = ref(false)
  // Set while the list follows its end on its own account (after sending, or the button): the
  // scroll events of its own smooth scroll, and content that grows under it (an answer, an
  // error notice, a refused call's step) do not leave the end behind. Only the reader's own
  // scrolling (wheel, touch, keys, the scroll bar) ends it.
  let following = false

  const distance = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight
  const toEnd = (smooth = false) => {
    const el = list.value
    if (!el) return
    if (smooth && typeof el.scrollTo === 'function') el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' })
    else el.scrollTop = el.scrollHeight
  }

  function onScroll() {
    const el = list.value
    if (!el) return
    const near = distance(el) <= BOTTOM_THRESHOLD
    if (following && !near) return
    atBottom.value = near
    if (near) unread.value = false
  }

  /** The reader scrolls by themselves: the list stops following its end. */
  function onReaderScroll() {
    following = false
  }

  // Content added while following: the end again, at once (a smooth scroll already under way
  // aimed at the old end).
  const keepUp = () => {
    if (!following) return false
    toEnd()
    return true
  }

  watch(changes, async () => {
    if (following) {
      await nextTick()
      keepUp()
    } else if (atBottom.value) {
      await nextTick()
      toEnd()
    } else {
      unread.value = true
    }
  }, { deep: false })

  /** Sending a task: a smooth scroll to the end, whatever the position. */
  async function pin() {
    atBottom.value = true
    unread.value = false
    following = true
    await nextTick()
    toEnd(true)
  }

  /** Opening a session: at once, on the next frame, and once more a moment later. */
  async function jump() {
    atBottom.value = true
    unread.value = false
    following = true
    await nextTick()
    toEnd()
    requestAnimationFrame(() => toEnd())
    setTimeout(() => toEnd(), 60)
  }

  function scrollToBottom() {
    unread.value = false
    atBottom.value = true
    following = true
    toEnd(true)
  }

  // Content that grows without a change above (images, a tray opening) keeps the end in view.
  let observer: ResizeObserver | null = null
  watch(
    list,
    (el) => {
      observer?.disconnect()
      observer = null
      if (!el || typeof ResizeObserver === 'undefined') return
      observer = new ResizeObserver(() => {
        if (!keepUp() && atBottom.value) toEnd()
      })
      observer.observe(el)
      if (el.firstElementChild) observer.observe(el.firstElementChild)
      for (const type of ['wheel', 'touchmove', 'keydown', 'mousedown'] as const) el.addEventListener(type, onReaderScroll, { passive: true })
    },
    { flush: 'post', immediate: true },
  )
  onBeforeUnmount(() => observer?.disconnect())

  return { atBottom, unread, onScroll, pin, jump, scrollToBottom }
}
