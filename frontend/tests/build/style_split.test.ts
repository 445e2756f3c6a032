// How the build parts Bootstrap's sheet: a rule goes to the first sheet when the first view's
// scripts name every class an element must carry for it to match.
import { describe, expect, it } from 'vitest'
import { namedBy, requiredClasses, splitSheet } from '../../vite.config'

describe('the classes a selector needs', () => {
  it.each([
    ['.btn', ['btn']],
    ['.btn-group>.btn:hover', ['btn-group', 'btn']],
    ['.btn:not(.btn-check)+.btn', ['btn', 'btn']],
    ['[type=button].form-control', ['form-control']],
    ['a[href^=".x"]', []],
    ['*,::after', []],
  ])('%s needs %j', (selector, classes) => {
    expect(requiredClasses(selector)).toEqual(classes)
  })

  it('takes no part of a list that any one member may match', () => {
    expect(requiredClasses(':is(.a,.b) .c')).toBeNull()
    expect(requiredClasses('.a:has(.b)')).toBeNull()
  })
})

describe('parting a sheet', () => {
  const used = new Set(['btn', 'row'])
  const first = (selector: string) => requiredClasses(selector)?.every((c) => used.has(c)) ?? true
  const css =
    ':root{--x:1}.btn,.card{color:red}.card-body{padding:0}' +
    '@media (min-width:576px){.row{display:flex}.modal{margin:0}}' +
    '@media print{.table{border:0}}@keyframes spin{to{transform:rotate(1turn)}}.spinner{animation:spin 1s}'

  it('keeps the order of the rules and parts a selector list between the two sheets', () => {
    const [one, two] = splitSheet(css, first)
    expect(one).toBe(':root{--x:1}.btn{color:red}@media (min-width:576px){.row{display:flex}}@keyframes spin{to{transform:rotate(1turn)}}')
    expect(two).toBe('.card{color:red}.card-body{padding:0}@media (min-width:576px){.modal{margin:0}}@media print{.table{border:0}}.spinner{animation:spin 1s}')
  })
})

describe('the classes the page can carry', () => {
  // The words of the scripts: whole classes, and the starts of classes made from a tone.
  const named = namedBy(new Set(['btn', 'modal', 'text-bg-', 'btn-outline-', '-']))

  it.each([
    ['btn', true],
    ['modal', true],
    ['text-bg-danger', true],
    ['btn-outline-secondary', true],
    ['btn-primary', false],
    ['carousel', false],
    ['text-bg', false],
  ])('%s: %s', (name, can) => {
    expect(named(name)).toBe(can)
  })

  it('drops from a sheet the rules no element can match, the rest in their order', () => {
    const css = '.btn{color:red}.carousel,.modal{margin:0}.carousel-item{display:none}.text-bg-danger{color:#fff}*{box-sizing:border-box}'
    const [kept] = splitSheet(css, (selector) => requiredClasses(selector)?.every(named) ?? true)
    expect(kept).toBe('.btn{color:red}.modal{margin:0}.text-bg-danger{color:#fff}*{box-sizing:border-box}')
  })
})
