// The hand-over of a document to a print window: the opener subscribes to
// "print-ready", opens the window, and sends "print-document" only to the
// label it made once that window says it is ready.
import { emitTo, invoke, listen, subscribed } from '../../bridge'
import { mergePrintOptions, PRINT_WAIT_MS, type PrintOptions } from './previewRules'

export interface PrintDocument {
  content: string
  title: string
  options: PrintOptions
}

let lastStamp = 0
/** "print-" and the time in milliseconds, one later than the last when two are asked for in one millisecond. */
export function printWindowLabel(now = Date.now()): string {
  lastStamp = Math.max(now, lastStamp + 1)
  return `print-${lastStamp}`
}

/** `windowTitle` is the desktop's title of the window, in the page's language. */
export function openPrintWindow(
  content: string,
  title: string,
  overrides?: Parameters<typeof mergePrintOptions>[0],
  windowTitle = `Print — ${title}`,
) {
  return new Promise<string>((resolve, reject) => {
    if (!content.trim()) {
      console.log('Cannot print empty document')
      reject(new Error('Cannot print empty document'))
      return
    }
    const payload: PrintDocument = { content, title, options: mergePrintOptions(overrides) }
    const label = printWindowLabel()
    let done = false
    let timer: ReturnType<typeof setTimeout> | undefined
    const finish = (error?: Error) => {
      if (done) return
      done = true
      clearTimeout(timer)
      unlisten()
      if (error) reject(error)
      else resolve(label)
    }
    const unlisten = listen<string>('print-ready', ({ payload: ready }) => {
      if (ready !== label) return
      emitTo(label, 'print-document', payload).then(
        () => finish(),
        (e) => finish(e instanceof Error ? e : new Error(String(e))),
      )
    })
    // The window is made once this page can hear its "print-ready". The wait for that word
    // starts once the window is there: making a window can itself take seconds on a busy machine.
    subscribed()
      .then(() =>
        invoke('plugin:webview|create_webview_window', {
          options: { label, url: '/print', title: windowTitle, width: 900, height: 700, center: true, focus: true },
        }),
      )
      .then(() => {
        if (!done) timer = setTimeout(() => finish(new Error('Print window did not become ready in time.')), PRINT_WAIT_MS)
      })
      .catch((e) => {
        console.error('Print window error:', e)
        finish(new Error('Failed to open print window.'))
      })
  })
}
