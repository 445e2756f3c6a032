// The page's shared requests: callers asking at once share one request, a caller that keeps what
// it read once takes the last answer, and a new request goes out only when none has come.
import { describe, expect, it } from 'vitest'
import { invokeLatest, invokeShared } from '../src/bridge'

const posted: string[] = []
const answers: ((value: unknown) => void)[] = []
Object.assign(window, {
  webkit: {
    messageHandlers: {
      zept: {
        postMessage: (message: { cmd: string }) => {
          posted.push(message.cmd)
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
})
