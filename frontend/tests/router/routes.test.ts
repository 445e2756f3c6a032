import { describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../../src/router'

async function land(path: string) {
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  return router.currentRoute.value
}

describe('routes', () => {
  it.each([
    ['/', '/projects'],
    ['/workspaces?x=1', '/projects?x=1'],
    ['/workspaces/7', '/projects/7'],
    ['/agents', '/projects'],
    ['/agents/42', '/projects/42'],
    ['/agents/42?tab=files', '/projects/42?tab=files'],
    ['/agents/a%20b', '/projects/a%20b'],
    ['/?from=menu', '/projects?from=menu'],
  ])('%s ends at %s', async (from, to) => {
    expect((await land(from)).fullPath).toBe(to)
  })

  it.each([
    ['/projects', 'projects'],
    ['/projects/abc', 'project'],
    ['/history', 'history'],
    ['/settings', 'settings'],
    ['/onboarding', 'onboarding'],
    ['/memory', 'memory'],
    ['/skills', 'skills'],
    ['/tools', 'tools'],
    ['/models', 'models'],
    ['/activity', 'activity'],
    ['/print', 'print'],
  ])('%s is the route %s, its view loaded on first visit', async (path, name) => {
    const route = await land(path)
    expect(route.name).toBe(name)
    expect(typeof route.matched[0].components?.default).toBe('object')
  })

  it('passes the studio id as a property and marks only the print view bare', async () => {
    const studio = await land('/projects/abc')
    expect(studio.params.id).toBe('abc')
    expect(studio.matched[0].props.default).toBe(true)
    expect(studio.meta.bare).toBeFalsy()
    expect((await land('/print')).meta.bare).toBe(true)
  })

  it('has no catch-all route', async () => {
    expect((await land('/nowhere')).matched).toHaveLength(0)
  })
})
