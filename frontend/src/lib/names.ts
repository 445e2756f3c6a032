// How the page draws a name that comes from outside: a file's, a folder's, a project's.

/**
 * The characters that steer the direction of the text around them: the embeddings and
 * overrides (U+202A-202E), the isolates (U+2066-2069), the marks (U+200E, U+200F) and the
 * Arabic letter mark (U+061C).
 */
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/g

/**
 * A name as the page shows it: each direction control character it holds is replaced by a
 * visible marker ("⟨U+202E⟩"), so that a name cannot show its letters in another order than they
 * are stored ("invoice\u202Efdp.exe.md" would read as "invoicedm.exe.pdf"). The markup draws the
 * result inside a `<bdi>`, so that the name does not reorder the text around it either.
 */
export function shownName(name: string): string {
  return name.replace(BIDI_CONTROLS, (c) => `⟨U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}⟩`)
}
