// The entry document must run under a policy that forbids inline scripts,
// and it must work from the window's custom scheme as well as over HTTP.
import { readFileSync } from 'node:fs'
import { URL as NodeURL } from 'node:url'
import { describe, expect, it } from 'vitest'

const html = readFileSync(new NodeURL('../../index.html', import.meta.url), 'utf8')
const doc = new DOMParser().parseFromString(html, 'text/html')

describe('index.html', () => {
  it('is titled ZEPT in English with an SVG icon and an empty mount element', () => {
    expect(doc.title).toBe('ZEPT')
    expect(doc.documentElement.lang).toBe('en')
    expect(doc.querySelector('link[rel="icon"]')?.getAttribute('type')).toBe('image/svg+xml')
    expect(doc.querySelector('#app')?.innerHTML).toBe('')
  })

  it('loads exactly one module script from a root-absolute path and has no inline script', () => {
    const scripts = [...doc.querySelectorAll('script')]
    expect(scripts).toHaveLength(1)
    expect(scripts[0].getAttribute('type')).toBe('module')
    expect(scripts[0].getAttribute('src')).toMatch(/^\//)
    expect(scripts[0].textContent?.trim()).toBe('')
    expect(html).not.toMatch(/\son\w+=/i)
  })
})
