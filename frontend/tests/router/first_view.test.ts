// The page's first view: its first navigation waits for the projects list, so that the page mounts
// once, with the list; one request each of the list and the agents; later visits do not wait.
// The studio's project is asked for as its route is entered, and the studio takes that answer.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'

const sent: string[] = []
let answer = () => {}
function invoke(cmd: string, args?: { projectId?: string }): Promise<unknown> {
  sent.push(cmd)
  if (cmd === 'list_agents') return Promise.resolve([])
  if (cmd === 'get_project_detail') return Promise.resolve({ project: { id: args?.projectId }, asked: sent.length })
  return new Promise((resolve) => (answer = () => resolve({ fields: ['id', 'name'], rows: [['p1', 'Ledger']] })))
}
vi.mock('../../src/bridge', async (original) => ({
  ...(await original<typeof import('../../src/bridge')>()),
  invoke,
  invokeShared: (cmd: string, _args: unknown, read?: (reply: unknown) => unknown) => invoke(cmd).then((r) => (read ? read(r) : r)),
}))

const { createAppRouter } = await import('../../src/router')
const { takeList } = await import('../../src/components/projects/listRequest')
const { takeDetail } = await import('../../src/components/studio/detailRequest')

afterEach(() => {
  sent.length = 0
  vi.useRealTimers()
})

describe('the first view', () => {
  it('is entered once its list has come, with one request of each kind, and later without waiting', async () => {
    const router = createAppRouter(createMemoryHistory())
    let ready = false
    void router.push('/').then(() => (ready = true))
    // Waits for the requests to go out rather than for a set time.
    await vi.waitFor(() => expect(sent).toEqual(['list_projects', 'list_agents']), { timeout: 60_000 })
    expect(ready).toBe(false)
    answer()
    await router.isReady()
    expect(router.currentRoute.value.name).toBe('projects')
    // The view takes the answer asked for on the way.
    await expect(takeList()).resolves.toEqual([[{ id: 'p1', name: 'Ledger' }], []])
    expect(sent).toHaveLength(2)

    await router.push('/settings')
    // A later visit is entered at once; the view shows its list when it comes.
    await router.push('/projects')
    expect(router.currentRoute.value.name).toBe('projects')
    expect(sent).toEqual(['list_projects', 'list_agents', 'list_projects', 'list_agents'])
  })

  it('is entered without its list when no answer comes within a few seconds', async () => {
    vi.useFakeTimers()
    const router = createAppRouter(createMemoryHistory())
    let ready = false
    void router.push('/projects').then(() => (ready = true))
    await vi.advanceTimersByTimeAsync(2000)
    expect(ready).toBe(false)
    await vi.advanceTimersByTimeAsync(1500)
    expect(ready).toBe(true)
    expect(router.currentRoute.value.name).toBe('projects')
  })
})

describe('the studio', () => {
  it('asks for its project as its route is entered and takes that answer once', async () => {
    const router = createAppRouter(createMemoryHistory())
    await router.push('/settings')
    sent.length = 0
    await router.push('/projects/p1')
    expect(router.currentRoute.value.name).toBe('project')
    expect(sent).toEqual(['get_project_detail'])
    await expect(takeDetail('p1')).resolves.toEqual({ project: { id: 'p1' }, asked: 1 })
    expect(sent).toHaveLength(1)
    // Taken once: a later load of the studio, and one of another project, ask anew.
    await expect(takeDetail('p1')).resolves.toEqual({ project: { id: 'p1' }, asked: 2 })
    await router.push('/projects/p2')
    expect(sent).toHaveLength(2)
    await expect(takeDetail('p2')).resolves.toEqual({ project: { id: 'p2' }, asked: 3 })
  })
})
