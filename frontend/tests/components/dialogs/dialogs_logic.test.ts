// The rules behind the global dialogs: permission queue, update state, palette, feedback text.
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, h, nextTick, ref } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'

const calls: { cmd: string; args?: unknown }[] = []
let answers: Record<string, (args?: unknown) => unknown> = {}
vi.mock('../../../src/bridge', async (orig) => {
  const real = await orig<typeof import('../../../src/bridge')>()
  return {
    ...real,
    invoke: async (cmd: string, args?: unknown) => {
      calls.push({ cmd, args })
      const answer = answers[cmd]
      if (!answer) throw new Error(`unexpected ${cmd}`)
      return answer(args)
    },
    listen: () => () => {},
  }
})
// The palette's entries are counted where the palette makes them.
vi.mock('../../../src/components/dialogs/palette', async (orig) => {
  const real = await orig<typeof import('../../../src/components/dialogs/palette')>()
  return { ...real, paletteEntries: vi.fn(real.paletteEntries) }
})

import { createPermissionQueue, formatPermissionArgs } from '../../../src/composables/usePermissionPrompt'
import { formatMegabytes, formatPercent, isManifestMissing, lastCheckedText, resetUpdaterState, useUpdater } from '../../../src/composables/useUpdater'
import { feedbackRequest, feedbackText } from '../../../src/components/dialogs/feedback'
import { filterEntries, moveSelection, paletteEntries } from '../../../src/components/dialogs/palette'
import { translate } from '../../../src/i18n'
import CommandPalette from '../../../src/components/dialogs/CommandPalette.vue'
import { shortcutCap, shortcutText } from '../../../src/composables/useKeyboardShortcuts'

const request = (n: number) => ({ requestId: `r${n}`, runId: `run${n}`, tool: 'filesystem_write', args: { n } })

describe('permission queue', () => {
  it('shows requests in arrival order; an answer of false (gone) also moves on; a failure keeps it', async () => {
    const sent: [string, boolean][] = []
    let fail = false
    const q = createPermissionQueue(async (id, allow) => {
      if (fail) throw new Error('bridge down')
      sent.push([id, allow])
      return id === 'r1' ? false : true
    })
    q.push(request(1))
    q.push(request(2))
    q.push(request(1)) // a repeated delivery is not a second request
    expect(q.state.queue.map((r) => r.requestId)).toEqual(['r1', 'r2'])
    expect(await q.allow()).toBe(true)
    expect(q.pending.value?.requestId).toBe('r2')
    fail = true
    expect(await q.deny()).toBe(false)
    expect(q.pending.value?.requestId).toBe('r2')
    expect(q.state.error).toBe('bridge down')
    expect(q.state.resolving).toBe(false)
    fail = false
    await q.deny()
    expect(sent).toEqual([
      ['r1', true],
      ['r2', false],
    ])
    expect(q.pending.value).toBeNull()
    expect(await q.allow()).toBe(false)
  })

  it('one answer at a time: a second click while one is in flight sends nothing', async () => {
    let release!: () => void
    const confirm = vi.fn(() => new Promise<void>((r) => (release = r)))
    const q = createPermissionQueue(confirm)
    q.push(request(1))
    const first = q.allow()
    expect(q.state.resolving).toBe(true)
    expect(await q.deny()).toBe(false)
    release()
    await first
    expect(confirm).toHaveBeenCalledTimes(1)
  })

  it.each([
    [{ path: '/a' }, '{\n  "path": "/a"\n}'],
    ['text', '"text"'],
    [undefined, 'undefined'],
  ])('arguments %j are shown as %j', (args, text) => {
    expect(formatPermissionArgs(args)).toBe(text)
  })
  it('arguments that cannot be JSON fall back to their string form', () => {
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    expect(formatPermissionArgs(cyclic)).toBe('[object Object]')
  })
})

describe('update state', () => {
  beforeEach(() => {
    localStorage.clear()
    calls.length = 0
    answers = {}
    resetUpdaterState()
  })

  it('a silent check finding an update opens the dialog and records the time', async () => {
    answers.check_for_updates = () => ({ available: true, currentVersion: '0.3.3', targetVersion: '0.4.0' })
    const u = useUpdater()
    await u.check(true)
    expect(u.state.status).toBe('available')
    expect(u.state.isModalOpen).toBe(true)
    expect(localStorage.getItem('zept_last_update_check')).toBe(u.state.lastCheckedAt)
  })

  it('a failed silent check stays closed and keeps the last time; a manual one opens with the fallback', async () => {
    answers.check_for_updates = () => {
      throw new Error('')
    }
    const u = useUpdater()
    await u.check(true)
    expect(u.state).toMatchObject({ status: 'error', isModalOpen: false, lastCheckedAt: null })
    expect(u.state.errorMessage).toBe('Failed to check for updates')
    await u.check(false)
    expect(u.state.isModalOpen).toBe(true)
  })

  it('"Last checked" shows a failed check of this run as made, else the last success', async () => {
    const fmt = (d: Date) => d.toISOString()
    expect(lastCheckedText({ lastCheckedAt: null, lastFailedAt: null }, 'Never', fmt)).toBe('Never')
    expect(lastCheckedText({ lastCheckedAt: 'not a date', lastFailedAt: null }, 'Never', fmt)).toBe('not a date')
    answers.check_for_updates = () => {
      throw new Error('Check update failed: Could not resolve host')
    }
    const u = useUpdater()
    await u.check(true)
    expect(lastCheckedText(u.state, 'Never', fmt)).toBe(`${u.state.lastFailedAt} (failed)`)
    answers.check_for_updates = () => ({ available: false, currentVersion: '0.3.3' })
    await u.check(true)
    expect(u.state.lastFailedAt).toBeNull()
    expect(lastCheckedText(u.state, 'Never', fmt)).toBe(u.state.lastCheckedAt)
  })

  it('a manual check finding nothing leaves the dialog closed', async () => {
    answers.check_for_updates = () => ({ available: false, currentVersion: '0.3.3' })
    const u = useUpdater()
    await u.check(false)
    expect(u.state).toMatchObject({ status: 'up_to_date', isModalOpen: false })
  })

  it('downloading ignores a second start and cannot be closed; failures use the fallbacks', async () => {
    let finish!: () => void
    answers.download_and_install_update = () => new Promise<void>((r) => (finish = () => r()))
    const u = useUpdater()
    u.state.isModalOpen = true
    const started = u.startUpdate()
    expect(u.state.progress).toEqual({ downloadedBytes: 0, totalBytes: null, percent: 0 })
    await u.startUpdate()
    u.closeModal()
    expect(u.state.isModalOpen).toBe(true)
    finish()
    await started
    expect(u.state.status).toBe('ready_to_restart')
    expect(calls.filter((c) => c.cmd === 'download_and_install_update')).toHaveLength(1)
    answers.restart_app = () => {
      throw new Error('')
    }
    await u.restart()
    expect(u.state).toMatchObject({ status: 'error', errorMessage: 'Failed to restart application' })
    answers.download_and_install_update = () => {
      throw new Error('')
    }
    await u.startUpdate()
    expect(u.state.errorMessage).toBe('Failed to install update')
  })

  it('the automatic check is on unless stored as "false"', () => {
    expect(useUpdater().autoCheckEnabled.value).toBe(true)
    localStorage.setItem('zept_auto_check_updates', 'no')
    expect(useUpdater().autoCheckEnabled.value).toBe(true)
    useUpdater().setAutoCheck(false)
    expect(localStorage.getItem('zept_auto_check_updates')).toBe('false')
    expect(useUpdater().autoCheckEnabled.value).toBe(false)
  })

  it.each([
    [5242880, '5.0 MB'],
    [0, '0 MB'],
    [null, '0 MB'],
    [1572864, '1.5 MB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(formatMegabytes(bytes)).toBe(text)
  })

  it('percent is rounded, 0 when missing; the manifest hint needs latest.json or draft', () => {
    expect(formatPercent({ downloadedBytes: 1, totalBytes: null, percent: null })).toBe(0)
    expect(formatPercent({ downloadedBytes: 1, totalBytes: 3, percent: 33.6 })).toBe(34)
    expect(formatPercent(null)).toBe(0)
    // Only the back end's answer for a manifest that every endpoint answered 404 for; a network
    // failure that names the manifest's address is no unpublished release.
    expect(isManifestMissing('No release manifest (latest.json) found on GitHub Releases. Ensure a release is published and not in draft state.')).toBe(true)
    expect(isManifestMissing('Check update failed: Could not resolve host: updates.zept.example (https://updates.zept.example/alpha/latest.json)')).toBe(false)
    expect(isManifestMissing('Check update failed: release is a draft')).toBe(false)
    expect(isManifestMissing('connection refused')).toBe(false)
    expect(isManifestMissing(null)).toBe(false)
  })
})

describe('command palette', () => {
  const ctx = {
    navigate: vi.fn(),
    theme: 'dark',
    setTheme: vi.fn(),
    sidebarCollapsed: false,
    toggleSidebar: vi.fn(),
    newProject: vi.fn(),
    shortcut: (key: string) => shortcutText(key, false),
    t: (key: string, params?: Record<string, unknown>) => translate('en', key, params),
  }
  const projects = [
    { id: 'p1', name: 'Alpha', description: 'Quarterly books' },
    { id: 'p2', name: 'Beta', description: '', directoryPath: '/home/u/ZEPT/beta-dir' },
  ]
  const entries = paletteEntries(ctx, projects)
  const titles = (q: string) => filterEntries(entries, q).map((e) => e.title)

  it('nine fixed entries, then the projects', () => {
    expect(entries.map((e) => e.id)).toEqual([
      'nav-projects', 'nav-history', 'nav-tools', 'nav-settings', 'nav-memory', 'nav-activity',
      'action-toggle-theme', 'action-toggle-sidebar', 'action-new-project', 'project-p1', 'project-p2',
    ])
    expect(entries[6].title).toBe('Switch Theme to Light')
    expect(entries[7].title).toBe('Collapse Sidebar')
    expect(entries[10].hint).toBe('/home/u/ZEPT/beta-dir')
    // The hints name this platform's keys.
    expect(entries[7].hint).toBe('Shortcut: Ctrl+/')
    expect(entries[8].hint).toBe('Shortcut: Ctrl+N')
    expect(shortcutText('N', true)).toBe('Cmd+N')
    expect(shortcutCap('K', false)).toBe('Ctrl+K')
    expect(shortcutCap('K', true)).toBe('⌘K')
  })

  it('finds a conversation outside the projects by its title and opens it in History', () => {
    const withChats = paletteEntries(ctx, projects, [{ id: 'c 1', title: 'Trip plans' }, { id: 'c2', title: null }])
    const found = filterEntries(withChats, 'trip')
    expect(found.map((e) => [e.id, e.title, e.category])).toEqual([['conversation-c 1', 'Trip plans', 'Conversations']])
    found[0].run()
    expect(ctx.navigate).toHaveBeenLastCalledWith('/history?conversation=c%201')
    expect(withChats.at(-1)!.title).toBe('Untitled session')
  })

  it('filters on title, category and hint, ignoring case and outer spaces', () => {
    expect(titles('sett')).toEqual(['Go to Settings'])
    expect(titles('  TOOLS ')).toEqual(['Go to Tools & MCP Marketplace'])
    expect(titles('beta-dir')).toEqual(['Beta'])
    expect(titles('projects')).toEqual(['Go to Projects Studio', 'Alpha', 'Beta'])
    expect(titles('')).toHaveLength(11)
    expect(titles('zzz')).toEqual([])
    // The texts searched are kept per list, in its order: another list of the same entries is
    // searched by its own.
    const reversed = [...entries].reverse()
    expect(filterEntries(reversed, 'projects').map((e) => e.title)).toEqual(['Beta', 'Alpha', 'Go to Projects Studio'])
    expect(filterEntries(reversed.slice(0, 1), 'beta').map((e) => e.title)).toEqual(['Beta'])
  })

  it('running an entry performs its action', () => {
    entries.find((e) => e.id === 'project-p1')!.run()
    expect(ctx.navigate).toHaveBeenCalledWith('/projects/p1')
    entries[6].run()
    expect(ctx.setTheme).toHaveBeenCalledWith('light')
    // "Create New Project" opens the wizard, not only the projects page.
    entries[8].run()
    expect(ctx.newProject).toHaveBeenCalledTimes(1)
  })

  it('the closed palette reads the project list but makes its entries only as it opens', async () => {
    // The shared request goes through the page's bridge itself: the window's message handler.
    const posted: { cmd: string; args: unknown }[] = []
    Object.assign(window, {
      webkit: {
        messageHandlers: {
          zept: {
            postMessage: async (message: { cmd: string; args: unknown }) => {
              posted.push(message)
              return { ok: { fields: ['id', 'name'], rows: [['p1', 'Alpha'], ['p2', 'Beta']] } }
            },
          },
        },
      },
    })
    vi.mocked(paletteEntries).mockClear()
    const open = ref(false)
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: { render: () => null } }] })
    const root = document.createElement('div')
    document.body.appendChild(root)
    const app = createApp({ render: () => h(CommandPalette, { open: open.value }) })
    app.use(createPinia()).use(router).mount(root)
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
    expect(posted).toEqual([{ cmd: 'list_projects', args: { asTable: true } }])
    expect(paletteEntries).not.toHaveBeenCalled()
    open.value = true
    await nextTick()
    await nextTick()
    expect(paletteEntries).toHaveBeenCalledTimes(1)
    // In the page's language (Vietnamese on a first start).
    expect([...document.querySelectorAll('.zept-palette-item')].map((e) => e.textContent)).toContain(
      'Alpha' + translate('vi', 'palette_projects_category'),
    )
    app.unmount()
    root.remove()
  })

  it.each([
    [0, 3, 1, 1],
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [5, 3, 1, 0],
    [5, 3, -1, 2],
    [4, 0, 1, 4],
  ] as const)('from %i of %i, step %i selects %i', (from, len, step, to) => {
    expect(moveSelection(from, len, step)).toBe(to)
  })
})

describe('feedback', () => {
  it('the copied text ends with N/A without a contact; the request trims and leaves the contact out', () => {
    const form = { rating: 4, category: 'bug' as const, message: '  It broke \n', contact: '   ' }
    expect(feedbackText(form)).toBe('[ZEPT Feedback - Bug Report] (Rating: 4/5)\n\n  It broke \n\n\nContact: N/A')
    expect(feedbackRequest(form)).toEqual({ rating: 4, category: 'bug', message: 'It broke' })
    expect(feedbackRequest({ ...form, contact: ' me@x.org ' }).contact).toBe('me@x.org')
  })
})

setActivePinia(createPinia())
