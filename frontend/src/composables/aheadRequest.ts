/**
 * A view's request sent as soon as the way to the view begins (the router asks for it when a
 * navigation enters the view's route), so that the back end's answer is on its way while the
 * view's own files are fetched and set up; the view takes that answer when it loads. `ask` sends
 * the request for a key (the project the view shows, or "" for a view of one thing); `take` hands
 * the answer asked for that key once, or sends the request anew when none was asked, or one for
 * another key.
 */
export function aheadRequest<T>(send: (key: string) => Promise<T>) {
  let asked: { key: string; answer: Promise<T> } | null = null
  return {
    ask(key: string): Promise<T> {
      const answer = send(key)
      // The view reports a failure; a navigation that never reaches the view leaves it unread.
      answer.catch(() => undefined)
      asked = { key, answer }
      return answer
    },
    take(key: string): Promise<T> {
      const answer = asked?.key === key ? asked.answer : send(key)
      asked = null
      return answer
    },
  }
}
