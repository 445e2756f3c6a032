// How names from outside are drawn: direction controls made visible, nothing else changed.
import { describe, expect, it } from 'vitest'
import { shownName } from '../../src/lib/names'

describe('shownName', () => {
  it.each([
    ['report.md', 'report.md'],
    ['Sổ cái 2024', 'Sổ cái 2024'],
    ['تقرير.pdf', 'تقرير.pdf'],
    ['invoice\u202Efdp.exe.md', 'invoice⟨U+202E⟩fdp.exe.md'],
    ['a\u202Ab\u202Bc\u202Cd\u202De', 'a⟨U+202A⟩b⟨U+202B⟩c⟨U+202C⟩d⟨U+202D⟩e'],
    ['\u2066x\u2067y\u2068z\u2069', '⟨U+2066⟩x⟨U+2067⟩y⟨U+2068⟩z⟨U+2069⟩'],
    ['a\u200Eb\u200Fc\u061Cd', 'a⟨U+200E⟩b⟨U+200F⟩c⟨U+061C⟩d'],
    ['zero\u200Bwidth', 'zero\u200Bwidth'],
  ])('shows %j as %j', (name, shown) => {
    expect(shownName(name)).toBe(shown)
  })
})
