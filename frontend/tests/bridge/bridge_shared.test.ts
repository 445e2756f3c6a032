// The page's shared requests: callers asking at once share one request, a caller that keeps what
// it read once takes the last answer, and a new request goes out only when none has come.
import { describe, expect, it } from 'vitest'
import { lastProjectList, listProjects } from '../../src/api/commands'
import { invokeLatest, invokeShared } from '../../src/bridge'

const posted: string[] = []
const postedArgs: unknown[] = []
const answers: ((value: unknown) => void)[] = []
Object.assign(window, {
  webkit: {
    messageHandlers: {
      zept: {
        postMessage: (message: { cmd: string; args: unknown }) => {
          posted.push(message.cmd)
          postedArgs.push(message.args)
          return new Promise((resolve) => answers.push((value) => resolve({ ok: value })))
        },
      },
    },
  },
})

const answerNext = (value: unknown) => answers.shift()!(value)

describe('shared requests', () => {
  it('shares one request among callers in either order, and asks again only for a fresh read', async () => {
    // The keeping caller first, the view while the request is on its way: one request.
    const kept = invokeLatest('list_things')
    const view = invokeShared('list_things')
    answerNext(['a'])
    await expect(kept).resolves.toEqual(['a'])
    await expect(view).resolves.toEqual(['a'])
    expect(posted).toEqual(['list_things'])

    // The keeping caller after the answer takes it without a request; a view asks anew.
    await expect(invokeLatest('list_things')).resolves.toEqual(['a'])
    expect(posted).toEqual(['list_things'])
    const fresh = invokeShared('list_things')
    expect(posted).toEqual(['list_things', 'list_things'])
    answerNext(['a', 'b'])
    await expect(fresh).resolves.toEqual(['a', 'b'])
    await expect(invokeLatest('list_things')).resolves.toEqual(['a', 'b'])

    // Nothing read yet: the keeping caller asks itself.
    const other = invokeLatest('list_others')
    expect(posted).toEqual(['list_things', 'list_things', 'list_others'])
    answerNext([])
    await expect(other).resolves.toEqual([])
  })

  it('sends the arguments of the first caller and reads the reply once for every caller', async () => {
    let reads = 0
    const read = (reply: unknown) => {
      reads++
      return { read: reply }
    }
    const first = invokeShared('list_read', { form: 1 }, read)
    const second = invokeLatest('list_read', { form: 1 }, read)
    answerNext('x')
    const [a, b] = await Promise.all([first, second])
    expect(a).toEqual({ read: 'x' })
    expect(b).toBe(a)
    expect(reads).toBe(1)
    expect(postedArgs.at(-1)).toEqual({ form: 1 })
    // The last answer kept is the one read.
    await expect(invokeLatest('list_read', { form: 1 }, read)).resolves.toBe(a)
  })

  it('asks for the project list as a table and answers the records it holds', async () => {
    const list = listProjects()
    const kept = lastProjectList()
    expect(posted.at(-1)).toBe('list_projects')
    expect(postedArgs.at(-1)).toEqual({ asTable: true })
    answerNext({
      fields: ['id', 'name', 'description', 'createdAt'],
      rows: [
        ['p1', 'Ledger', null, '2025-01-02T03:04:05Z'],
        ['p2', 'Books', 'Yearly', null],
      ],
    })
    const records = await list
    expect(records).toEqual([
      { id: 'p1', name: 'Ledger', description: null, createdAt: '2025-01-02T03:04:05Z' },
      { id: 'p2', name: 'Books', description: 'Yearly', createdAt: null },
    ])
    expect(Object.keys(records[0])).toEqual(['id', 'name', 'description', 'createdAt'])
    await expect(kept).resolves.toBe(records)
  })
})
