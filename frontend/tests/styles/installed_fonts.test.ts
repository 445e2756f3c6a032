// The page's font lists without the families the engine does not find: which families are
// measured against which, and what the lists keep.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { familiesOf, keepInstalledFonts, withoutMissing } from '../../src/styles/installedFonts'

describe('the font lists', () => {
  it.each([
    ["'IBM Plex Sans', system-ui, sans-serif", ['system-ui'], "system-ui, sans-serif"],
    ["'IBM Plex Sans', system-ui, sans-serif", [], 'sans-serif'],
    ["'IBM Plex Sans', system-ui, sans-serif", ["'IBM Plex Sans'", 'system-ui'], null],
    ["'IBM Plex Sans', system-ui, sans-serif", ["'IBM Plex Sans'"], "'IBM Plex Sans', sans-serif"],
    ['"IBM Plex Mono" ,monospace', [], 'monospace'],
    ['monospace', [], null],
  ])('%s with %j found is %s', (list, found, kept) => {
    expect(withoutMissing(familiesOf(list), (f) => found.includes(f))).toBe(kept)
  })

  describe('as the page starts', () => {
    afterEach(() => {
      vi.restoreAllMocks()
      document.documentElement.removeAttribute('style')
    })

    // A page whose engine has the families `installed`: a text is as wide as the first of its
    // families that is there (the generic ones always are).
    function engineWith(installed: string[]) {
      const widths: Record<string, number> = { monospace: 100, serif: 90, 'sans-serif': 80 }
      installed.forEach((family, i) => (widths[family] = 50 + i))
      const asked: string[] = []
      const width = (family: string) => widths[family.replace(/"/g, "'")]
      vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
        asked.push(this.style.fontFamily)
        const first = familiesOf(this.style.fontFamily).find((f) => width(f) !== undefined)
        return { width: first ? width(first) : 0 } as DOMRect
      })
      const root = document.documentElement
      root.style.setProperty('--zept-font-sans', "'IBM Plex Sans', system-ui, sans-serif")
      root.style.setProperty('--zept-font-mono', "'IBM Plex Mono', monospace")
      return { root, asked }
    }

    it('measures each named family behind a generic family of another kind, and leaves the missing out', () => {
      const { root, asked } = engineWith(['system-ui'])
      keepInstalledFonts(root)
      expect(root.style.getPropertyValue('--zept-font-sans').replace(/"/g, "'")).toBe('system-ui, sans-serif')
      expect(root.style.getPropertyValue('--zept-font-mono')).toBe('monospace')
      // A monospace family would be as wide as monospace itself: it is measured against serif.
      expect(asked.map((f) => f.replace(/"/g, "'")).sort()).toEqual(
        ["'IBM Plex Mono', serif", "'IBM Plex Sans', monospace", 'monospace', 'serif', 'system-ui, monospace'].sort(),
      )
      // The probes are gone from the document.
      expect(document.body.children).toHaveLength(0)
    })

    it('leaves the lists as written where every family is there', () => {
      const { root } = engineWith(["'IBM Plex Sans'", 'system-ui', "'IBM Plex Mono'"])
      keepInstalledFonts(root)
      expect(root.style.getPropertyValue('--zept-font-sans').replace(/"/g, "'")).toBe("'IBM Plex Sans', system-ui, sans-serif")
      expect(root.style.getPropertyValue('--zept-font-mono').replace(/"/g, "'")).toBe("'IBM Plex Mono', monospace")
    })
  })
})
