import { computed, onBeforeUnmount, ref, watch, type Ref } from 'vue'

/**
 * The window of rows a scrolling box of fixed-height rows shows, with some rows spare on either
 * side, so that a list of many thousands keeps only a screenful in the document. The box may
 * come and go (a view that shows it only once loaded); the window follows it.
 */
export function useVirtualRows(box: Ref<HTMLElement | null>, count: Ref<number>, rowHeight: number, spare = 20) {
  const scrollTop = ref(0)
  const height = ref(600)
  let observer: ResizeObserver | null = null
  const onScroll = (e: Event) => (scrollTop.value = (e.target as HTMLElement).scrollTop)
  const measure = (el: HTMLElement) => (height.value = el.clientHeight || height.value)

  watch(
    box,
    (el, old) => {
      old?.removeEventListener('scroll', onScroll)
      observer?.disconnect()
      observer = null
      scrollTop.value = el?.scrollTop ?? 0
      if (!el) return
      el.addEventListener('scroll', onScroll, { passive: true })
      measure(el)
      if (typeof ResizeObserver !== 'undefined') {
        observer = new ResizeObserver(() => measure(el))
        observer.observe(el)
      }
    },
    { flush: 'post', immediate: true },
  )
  onBeforeUnmount(() => {
    box.value?.removeEventListener('scroll', onScroll)
    observer?.disconnect()
  })

  const start = computed(() => Math.max(0, Math.floor(scrollTop.value / rowHeight) - spare))
  const end = computed(() => Math.min(count.value, Math.ceil((scrollTop.value + height.value) / rowHeight) + spare))
  const padTop = computed(() => start.value * rowHeight)
  const padBottom = computed(() => Math.max(0, (count.value - end.value) * rowHeight))
  return { start, end, padTop, padBottom }
}
