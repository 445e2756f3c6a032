// The page's history: the router's pushes and replaces never ask the engine for the count of
// history entries, and back and forward still move between the entries the router wrote.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createRouter, type Router } from 'vue-router'
import { createPageHistory } from '../../src/router/pageHistory'

const view = { render: () => null }
const routes = ['/a', '/b', '/c'].map((path) => ({ path, component: view }))

afterEach(() => vi.restoreAllMocks())

const popped = (r: Router) =>
  new Promise<void>((resolve) => {
    const stop = r.afterEach(() => {
      stop()
      resolve()
    })
  })

describe('the page history', () => {
  it('numbers its entries without reading the count of the history, from the first entry on', async () => {
    history.replaceState(null, '', '/a?x=1#top')
    const count = vi.spyOn(Object.getPrototypeOf(history), 'length', 'get')
    const router = createRouter({ history: createPageHistory(), routes })
    expect(history.state).toMatchObject({ current: '/a?x=1#top', position: 0, back: null, forward: null })
    router.push('/a?x=1#top')
    await router.isReady()
    await router.push('/b')
    expect(history.state).toMatchObject({ current: '/b', position: 1, back: '/a?x=1#top' })
    await router.replace('/c')
    expect(history.state).toMatchObject({ current: '/c', position: 1, back: '/a?x=1#top' })
    expect(count).not.toHaveBeenCalled()
    // The page's own reads still see the real count.
    expect(history.length).toBeGreaterThan(1)
  })

  it('keeps the state an entry already has, and goes back and forward between the entries', async () => {
    history.replaceState({ back: null, current: '/a', forward: null, position: 7, replaced: true, scroll: null }, '', '/a')
    const router = createRouter({ history: createPageHistory(), routes })
    expect(history.state.position).toBe(7)
    router.push('/a')
    await router.isReady()
    await router.push('/b')
    expect(history.state.position).toBe(8)
    let arrived = popped(router)
    history.back()
    await arrived
    expect(router.currentRoute.value.path).toBe('/a')
    arrived = popped(router)
    history.forward()
    await arrived
    expect(router.currentRoute.value.path).toBe('/b')
  })
})
