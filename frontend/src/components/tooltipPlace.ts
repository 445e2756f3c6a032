export interface Box {
  left: number
  top: number
  width: number
  height: number
}

/** Space kept between a tooltip and the window's edge, and between it and its element. */
export const TIP_MARGIN = 8
export const TIP_GAP = 6

/**
 * Where a tooltip of `size` goes for an element at `anchor` in a window of `view` (width and
 * height): under the element, centred on it, above it when there is no room below, and always
 * wholly inside the window.
 */
export function placeTooltip(
  anchor: Box,
  size: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, Math.max(lo, hi)))
  const left = clamp(anchor.left + anchor.width / 2 - size.width / 2, TIP_MARGIN, view.width - TIP_MARGIN - size.width)
  const below = anchor.top + anchor.height + TIP_GAP
  const above = anchor.top - TIP_GAP - size.height
  const fitsBelow = below + size.height <= view.height - TIP_MARGIN
  const top = fitsBelow || above < TIP_MARGIN ? below : above
  return { left, top: clamp(top, TIP_MARGIN, view.height - TIP_MARGIN - size.height) }
}
