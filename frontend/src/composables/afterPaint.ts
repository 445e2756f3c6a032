/**
 * Runs `run` once the frame now being drawn has been painted: for work the page does not need
 * for what it is about to show. A frame's callbacks run before it is painted; a task they post
 * runs after.
 */
export function afterPaint(run: () => unknown): void {
  requestAnimationFrame(() => setTimeout(run))
}
