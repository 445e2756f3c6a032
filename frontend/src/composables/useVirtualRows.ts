import { computed, onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

/**
 * The rows of a long list that are inside (or near) the visible part of its
 * scroll container, for lists whose rows all have one height. Only those
 * rows are put in the document; two spacers keep the scroll height. `overscan` rows are drawn
 * beyond each end of the visible part.
 */
export function useVirtualRows(
  container: Ref<HTMLElement | null>,
  rowCount: Readonly<Ref<number>>,
  rowHeight: Readonly<Ref<number>>,
  overscan = 6,
) {
  const scrollTop = ref(0)
  const viewport = ref(800)

  const measure = () => {
    const el = container.value
    if (!el) return
    scrollTop.value = el.scrollTop
    viewport.value = el.clientHeight || 800
  }
  let frame = 0
  const onScroll = () => {
    if (frame) return
    frame = requestAnimationFrame(() => {
      frame = 0
      measure()
    })
  }

  onMounted(() => {
    measure()
    window.addEventListener('resize', measure, { passive: true })
  })
  onBeforeUnmount(() => {
    window.removeEventListener('resize', measure)
    if (frame) cancelAnimationFrame(frame)
  })

  const range = computed(() => {
    const h = rowHeight.value
    const first = Math.min(rowCount.value, Math.max(0, Math.floor(scrollTop.value / h) - overscan))
    const last = Math.min(rowCount.value, Math.ceil((scrollTop.value + viewport.value) / h) + overscan)
    return { first, last, before: first * h, after: Math.max(0, (rowCount.value - last) * h) }
  })

  /** Back to the first row; a list already there is left alone, which spares a layout. */
  const toTop = () => {
    if (scrollTop.value === 0) return
    if (container.value) container.value.scrollTop = 0
    scrollTop.value = 0
  }

  return { range, onScroll, measure, toTop }
}
