import { createWebHistory, type RouterHistory } from 'vue-router'

// The router's web history reads the count of the page's history entries (`history.length`) as
// it is made and again at every push and replace. In the window the count is a call to the
// window's process that waits for its main thread, which at the start is busy drawing the first
// frame: tens of milliseconds of the start went to it. The router takes the count only to number
// the first entry it writes; it numbers every later entry from the one before, and uses the
// numbers only by their difference (how far a step back or forward went), so any first number
// serves. This history numbers the page's first entry 0 itself, in the state the router would
// have written, and gives the router's own writes a count of 0 to read, which they put aside for
// the number they carry over. Back and forward work as before.

/** Runs `write` with the page's history count hidden behind 0. */
function withoutCount<A extends unknown[]>(write: (...args: A) => void): (...args: A) => void {
  return (...args) => {
    Object.defineProperty(window.history, 'length', { configurable: true, value: 0 })
    try {
      write(...args)
    } finally {
      delete (window.history as { length?: number }).length
    }
  }
}

/** The web history of the page under "/", which never asks for the count of its entries. */
export function createPageHistory(): RouterHistory {
  const { history, location } = window
  if (!history.state) {
    const current = location.pathname + location.search + location.hash
    history.replaceState({ back: null, current, forward: null, position: 0, replaced: true, scroll: null }, '')
  }
  const web = createWebHistory('/')
  web.push = withoutCount(web.push)
  web.replace = withoutCount(web.replace)
  return web
}
