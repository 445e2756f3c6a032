// A task sent while the chat's session is still being loaded or made: it waits for the session,
// runs in it, and keeps its message. The bridge is replaced by a recorder whose answers the test
// holds back and lets go in the order it wants.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { answers, calls, resetBridge } from '../support/bridge_recorder'

vi.mock('../../src/bridge', async () => (await import('../support/bridge_recorder')).recordingBridge)

const { useAgentRun } = await import('../../src/composables/useAgentRun')
const { keptMessages, shownSessionTitle, useChatSessions } = await import('../../src/composables/useChatSessions')
const { exportFileName } = await import('../../src/composables/conversationExport')

/** An answer the test lets go of later. */
function held<T>() {
  let release!: (value: T) => void
  const answer = new Promise<T>((resolve) => (release = resolve))
  return { answer, release }
}
const settle = () => new Promise((r) => setTimeout(r, 0))
const session = (id: string, title = id) => ({ id, title, projectId: 'p1' })

let scope: ReturnType<typeof effectScope>
function chat() {
  scope = effectScope()
  return scope.run(() => {
    const run = useAgentRun()
    const sessions = useChatSessions({ projectId: 'p1', run, t: (k) => k, projectName: () => 'Q3 / Audit', followProfile: () => {}, shown: async () => {} })
    return { run, sessions }
  })!
}
const started = () => calls.filter((c) => c.cmd === 'start_agent_run').map((c) => c.args.request as Record<string, unknown>)
const shown = (run: ReturnType<typeof useAgentRun>) => run.messages.value.map((m) => `${m.role}: ${m.content}`)

beforeEach(() => {
  localStorage.clear()
  resetBridge({
    start_agent_run: () => new Promise(() => {}),
    get_conversation_messages: () => [],
    get_active_run: () => null,
    list_conversation_runs: () => [],
  })
})
afterEach(() => scope?.stop())

describe('a task sent before the session is there', () => {
  const cases: Array<{ name: string; listed: ReturnType<typeof session>[]; expected: string }> = [
    { name: 'a project with no session yet: the first one is made', listed: [], expected: 'made' },
    { name: 'a project with sessions: the newest one is opened', listed: [session('s-old')], expected: 's-old' },
  ]
  for (const { name, listed, expected } of cases) {
    it(`${name}; the task runs in it and keeps its message`, async () => {
      const list = held<unknown>()
      const made = held<unknown>()
      answers.list_project_conversations = () => list.answer
      answers.create_project_conversation = () => made.answer
      const { run, sessions } = chat()
      void sessions.loadSessions()
      const sent = sessions.startInSession({ input: 'Sum the ledger' })
      await settle()
      list.release(listed)
      await settle()
      made.release(session('made', 'Session 1'))
      expect(await sent).toBe(true)
      expect(started()).toEqual([{ input: 'Sum the ledger', conversationId: expected }])
      expect(shown(run)).toEqual(['user: Sum the ledger'])
      expect(run.isRunning.value).toBe(true)
    })
  }

  it('a new session asked for just before sending takes the task', async () => {
    answers.list_project_conversations = () => [session('s1')]
    const { run, sessions } = chat()
    await sessions.loadSessions()
    const made = held<unknown>()
    answers.create_project_conversation = () => made.answer
    void sessions.createSession()
    const sent = sessions.startInSession({ input: 'Next task' })
    await settle()
    made.release(session('s2'))
    expect(await sent).toBe(true)
    expect(started()).toEqual([{ input: 'Next task', conversationId: 's2' }])
    expect(shown(run)).toEqual(['user: Next task'])
  })

  it('sends nothing when the session opened on a run still going', async () => {
    answers.list_project_conversations = () => [session('s1')]
    answers.get_active_run = () => ({ id: 'r-live', status: 'running', input: 'earlier task' })
    answers.get_run_events = () => []
    const { run, sessions } = chat()
    void sessions.loadSessions()
    expect(await sessions.startInSession({ input: 'Another' })).toBe(false)
    expect(started()).toEqual([])
    expect(run.runId.value).toBe('r-live')
  })
})

describe('the runs of a session that did not complete', () => {
  const stored = (id: string, at: string, role = 'user') => ({ id, role, content: id, metadata: null, createdAt: at })
  const failed = (id: string, at: string) => ({ id, status: 'failed', input: `task ${id}`, error: 'provider error: boom', createdAt: at })

  it('are shown among the stored messages by time, and a page of older messages brings its own', async () => {
    answers.list_project_conversations = () => [session('s1')]
    // A full page of 200 from the end, and one older message before it.
    const page = Array.from({ length: 200 }, (_, i) => stored(`m${i + 1}`, new Date(Date.UTC(2026, 0, 1, 1, 0, i)).toISOString()))
    answers.get_conversation_messages = (args) => (args.before ? [stored('m0', '2026-01-01T00:00:00Z')] : page)
    answers.list_conversation_runs = () => [
      failed('r-old', '2026-01-01T00:30:00Z'),
      failed('r-mid', new Date(Date.UTC(2026, 0, 1, 1, 0, 1, 500)).toISOString()),
      { id: 'r-going', status: 'running', input: 'now', createdAt: '2026-01-02T00:00:00Z' },
    ]
    answers.get_run_events = () => []
    const { run, sessions } = chat()
    await sessions.loadSessions()
    const ids = () => run.messages.value.map((m) => m.id)
    // The run older than the page waits for it; the one still going is followed, not drawn.
    expect(ids().slice(0, 5)).toEqual(['m1', 'm2', 'task-r-mid', 'ended-r-mid', 'm3'])
    expect(ids()).not.toContain('task-r-going')
    expect(calls.filter((c) => c.cmd === 'get_run_events').map((c) => c.args.runId)).toEqual(['r-old', 'r-mid'])

    await sessions.loadOlder()
    expect(calls.filter((c) => c.cmd === 'get_conversation_messages').at(-1)?.args.before).toBe('m1')
    expect(ids().slice(0, 5)).toEqual(['m0', 'task-r-old', 'ended-r-old', 'm1', 'm2'])
  })
})

describe('a long session in one chat', () => {
  it('keeps its last messages as runs go on, and reads the older ones back from the store in order', async () => {
    // The store as the back end keeps it: each completed run adds its task and its answer.
    const store: Array<Record<string, unknown>> = []
    const storeRun = (n: number) => {
      const at = new Date(Date.UTC(2026, 0, 1, 0, n)).toISOString()
      store.push({ id: `u${n}`, role: 'user', content: `task ${n}`, metadata: null, createdAt: at })
      store.push({ id: `a${n}`, role: 'assistant', content: `answer ${n}`, metadata: { runId: `r${n}`, steps: [] }, createdAt: at })
    }
    storeRun(0)
    answers.list_project_conversations = () => [session('s1')]
    answers.get_conversation_messages = (args) => {
      const end = args.before ? store.findIndex((m) => m.id === args.before) : store.length
      return store.slice(Math.max(0, end - Number(args.limit)), end)
    }
    let next = 1
    answers.start_agent_run = () => {
      const n = next++
      storeRun(n)
      return { id: `r${n}`, status: 'completed', output: `answer ${n}`, conversationId: 's1' }
    }
    const { run, sessions } = chat()
    await sessions.loadSessions()
    const runs = 30
    for (let n = 1; n <= runs; ++n) {
      await run.start({ input: `task ${n}`, conversationId: 's1' })
      sessions.keepRecent()
      expect(run.messages.value.length).toBeLessThanOrEqual(keptMessages)
    }
    expect(run.messages.value[0].role).toBe('user')
    expect(sessions.olderStored.value).toBe(true)

    // Read back: the store's end up to the first run kept, then pages before it by the stored ids.
    await sessions.loadOlder()
    const every = Array.from({ length: runs + 1 }, (_, n) => [`user: task ${n}`, `assistant: answer ${n}`]).flat()
    expect(shown(run)).toEqual(every)
    expect(sessions.olderStored.value).toBe(false)
  })
})

describe('a session exported to a file', () => {
  it.each([
    ['Q3 Audit', 'Session 1', '.md', 'Q3 Audit - Session 1.md'],
    ['Q3 / Audit', 'Notes\\old', '.json', 'Q3 - Audit - Notes-old.json'],
    ['  ', '', '.md', 'session.md'],
  ])('%j and %j are proposed as %j', (project, title, extension, expected) => {
    expect(exportFileName(project, title, extension)).toBe(expected)
  })

  it.each([
    ['Session 3', 'studio_session_numbered 3'],
    ['Session 3 notes', 'Session 3 notes'],
    ['', 'studio_session_current'],
    [null, 'studio_session_current'],
  ])('the title %j is drawn as %j', (title, expected) => {
    const t = (k: string, p?: Record<string, unknown>) => (p ? `${k} ${Object.values(p).join(' ')}` : k)
    expect(shownSessionTitle(title, t)).toBe(expected)
  })

  it('asks the save dialog for a file named after the project and session, writes there and says where', async () => {
    answers.list_project_conversations = () => [session('s1', 'Session 1')]
    answers['plugin:dialog|save'] = () => '/home/u/Docs/chosen.md'
    answers.save_conversation_export = (args: Record<string, unknown>) => String(args.targetPath)
    const { sessions } = chat()
    await sessions.loadSessions()
    await sessions.exportSession('md')
    const asked = calls.find((c) => c.cmd === 'plugin:dialog|save')!.args.options as Record<string, unknown>
    expect(asked.defaultPath).toBe('Q3 - Audit - studio_session_numbered.md')
    expect(asked.filters).toEqual([{ name: 'Markdown', extensions: ['md'] }])
    expect(calls.find((c) => c.cmd === 'save_conversation_export')!.args).toEqual({
      conversationId: 's1',
      format: 'md',
      targetPath: '/home/u/Docs/chosen.md',
    })
    expect(sessions.exportNotice.value).toEqual({ ok: true, text: 'studio_export_done' })
  })

  it('writes nothing when the dialog is cancelled', async () => {
    answers.list_project_conversations = () => [session('s1', 'Session 1')]
    answers['plugin:dialog|save'] = () => null
    const { sessions } = chat()
    await sessions.loadSessions()
    await sessions.exportSession('json')
    expect(calls.some((c) => c.cmd === 'save_conversation_export')).toBe(false)
    expect(sessions.exportNotice.value).toBeNull()
  })
})
