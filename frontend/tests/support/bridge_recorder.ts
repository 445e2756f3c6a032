// The bridge as the run and session tests see it: a recorder of the commands called, answered
// from the table the test fills in, and the subscriptions, whose events the test fires.
type Handler = (e: { event: string; payload: unknown }) => void

export const listeners = new Map<string, Set<Handler>>()
export const calls: Array<{ cmd: string; args: Record<string, unknown> }> = []
export const answers: Record<string, (args: Record<string, unknown>) => unknown> = {}

/** A fresh start: nothing recorded, nothing subscribed, and `table` the only answers. */
export function resetBridge(table: typeof answers) {
  calls.length = 0
  listeners.clear()
  for (const cmd of Object.keys(answers)) delete answers[cmd]
  Object.assign(answers, table)
}

export const fire = (event: string, payload: unknown) => {
  for (const h of listeners.get(event) ?? []) h({ event, payload })
}

/** What `vi.mock('../../src/bridge', ...)` answers. */
export const recordingBridge = {
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args })
    const answer = answers[cmd]
    if (!answer) throw new Error(`unexpected command ${cmd}`)
    return answer(args)
  },
  listen: (event: string, h: Handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set())
    listeners.get(event)!.add(h)
    return () => listeners.get(event)!.delete(h)
  },
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
}
