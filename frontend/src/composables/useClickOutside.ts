import { onBeforeUnmount, onMounted, type Ref } from 'vue'

/**
 * Calls `onOutside` for every click on the page outside `inside` (a menu together with the button
 * that opens it), from the component's mounting to its unmounting: the way the page's menus and
 * popovers close. With no element every click counts, for menus whose own controls stop their
 * clicks.
 */
export function useClickOutside(inside: Readonly<Ref<HTMLElement | null>> | null, onOutside: (e: MouseEvent) => void) {
  function onClick(e: MouseEvent) {
    if (inside?.value?.contains(e.target as Node)) return
    onOutside(e)
  }
  onMounted(() => document.addEventListener('click', onClick))
  onBeforeUnmount(() => document.removeEventListener('click', onClick))
}
