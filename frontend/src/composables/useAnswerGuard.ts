import { onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { afterPaint } from './afterPaint'

/** How long a new request is drawn before it takes a key or a click. */
export const ANSWER_DELAY_MS = 400

const KEYS = ['keydown', 'keypress', 'keyup', 'beforeinput'] as const
const POINTER = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'dblclick', 'auxclick'] as const

/**
 * Keeps a request that the user answers (a permission, a question) from being answered by input
 * meant for something else. When `request` gives a new value, the element `root` takes no key
 * and no click until it has been on screen for `ANSWER_DELAY_MS`; and an event that was made
 * before the request showed (keys typed while the page was busy, replayed once it is free) never
 * reaches it. With `wholePage` the keys are held back wherever the focus is (a modal dialog,
 * which the focus may not have reached yet); else only those aimed inside `root`.
 *
 * `ready` says when the request takes input; the element shows it as `data-ready`.
 */
export function useAnswerGuard(root: Ref<HTMLElement | null>, request: () => unknown, wholePage = false) {
  const ready = ref(false)
  let shownAt = Infinity
  let generation = 0
  // Whether a request is there to be guarded at all.
  let showing = false

  // An event's time stamp is the moment its input arrived, on the clock of performance.now().
  const stale = (e: Event) => !ready.value || (e.timeStamp > 0 && e.timeStamp < shownAt)
  const inside = (e: Event) => !!root.value && e.target instanceof Node && root.value.contains(e.target)

  function hold(e: Event) {
    if (!showing || !stale(e)) return
    if (!(inside(e) || (wholePage && KEYS.includes(e.type as (typeof KEYS)[number])))) return
    e.preventDefault()
    e.stopImmediatePropagation()
  }

  function listen(on: boolean) {
    for (const type of [...KEYS, ...POINTER]) {
      if (on) window.addEventListener(type, hold, true)
      else window.removeEventListener(type, hold, true)
    }
  }

  watch(
    request,
    (value, old) => {
      if (value === old) return
      const mine = ++generation
      ready.value = false
      shownAt = Infinity
      showing = value !== null && value !== undefined
      if (!showing) return
      // The time counts from the frame that first shows the request.
      afterPaint(() => {
        if (mine !== generation) return
        shownAt = performance.now()
        setTimeout(() => {
          if (mine === generation) ready.value = true
        }, ANSWER_DELAY_MS)
      })
    },
    { immediate: true },
  )

  listen(true)
  onBeforeUnmount(() => {
    generation++
    listen(false)
  })
  return { ready }
}
