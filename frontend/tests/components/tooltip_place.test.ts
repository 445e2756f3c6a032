// Where the page's own tooltips go: under their element, above it when there is no room below,
// and always wholly inside the window.
import { describe, expect, it } from 'vitest'
import { placeTooltip, TIP_GAP, TIP_MARGIN } from '../../src/components/tooltipPlace'

const view = { width: 1024, height: 700 }
const size = { width: 200, height: 40 }

describe('placeTooltip', () => {
  it.each([
    ['centred under an element in the middle', { left: 500, top: 300, width: 24, height: 24 }, { left: 412, top: 324 + TIP_GAP }],
    ['pushed in from the left edge', { left: 0, top: 300, width: 24, height: 24 }, { left: TIP_MARGIN, top: 324 + TIP_GAP }],
    ['pushed in from the right edge', { left: 1010, top: 300, width: 14, height: 24 }, { left: 1024 - TIP_MARGIN - 200, top: 324 + TIP_GAP }],
    ['above an element at the bottom', { left: 500, top: 670, width: 24, height: 24 }, { left: 412, top: 670 - TIP_GAP - 40 }],
  ])('%s', (_what, anchor, place) => {
    expect(placeTooltip(anchor, size, view)).toEqual(place)
  })

  it('a tooltip wider or taller than the window starts at its margin', () => {
    expect(placeTooltip({ left: 10, top: 10, width: 10, height: 10 }, { width: 2000, height: 900 }, view)).toEqual({
      left: TIP_MARGIN,
      top: TIP_MARGIN,
    })
  })
})
