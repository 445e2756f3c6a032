import { getCurrentScope, onScopeDispose, ref, watch, type Ref } from 'vue'

/** The seconds since `running` last became true, counted while it stays true, for a status line. */
export function useElapsedSeconds(running: Readonly<Ref<boolean>>) {
  const seconds = ref(0)
  let ticker: ReturnType<typeof setInterval> | null = null
  const stop = () => {
    if (ticker !== null) clearInterval(ticker)
    ticker = null
  }
  watch(
    running,
    (now) => {
      stop()
      if (!now) return
      seconds.value = 0
      ticker = setInterval(() => seconds.value++, 1000)
    },
    { immediate: true },
  )
  if (getCurrentScope()) onScopeDispose(stop)
  return seconds
}
