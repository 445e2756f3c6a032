// The build gives Bootstrap's rules that the first view does not use a sheet of their own, which
// index.html fetches beside the first view's files ("zept-later-styles") without applying it.
// The projects view applies it once its first list has been painted: reading the sheet and
// styling the page again with it takes a busy machine a tenth of a second, which would otherwise
// fall between the view's request and its answer drawn. Every other view loads it with its own
// files, so that no view shows without its styles. The dev server and the tests have no such
// sheet: Bootstrap comes whole with the entry there.
let applied: Promise<void> | null = null

/** Applies the sheet once; resolves when it is in (or could not be read: the page goes on). */
export function applyLaterStyles(): Promise<void> {
  applied ??= new Promise((resolve) => {
    const link = document.getElementById('zept-later-styles') as HTMLLinkElement | null
    if (!link) return resolve()
    link.addEventListener('load', () => resolve(), { once: true })
    link.addEventListener('error', () => resolve(), { once: true })
    link.rel = 'stylesheet'
  })
  return applied
}

/** A view's loader that also waits for the sheet. */
export function withLaterStyles<T>(load: () => Promise<T>): () => Promise<T> {
  return () => Promise.all([load(), applyLaterStyles()]).then(([view]) => view)
}
