// The rules behind Settings, Tools and Memory that decide what is stored.
import { describe, expect, it } from 'vitest'
import { contentText, editorFields, isInteraction, memoryTags, memoryTitle, memoryValue, scoreText } from '../../src/components/memory/values'
import { connectedProviders, preferredProfile } from '../../src/lib/profileChoice'
import {
  backupPathFor,
  defaultAfterLocalListing,
  enabledModels,
  parseDiscovered,
  providerModels,
  syncList,
} from '../../src/components/settings/selection'
import { permissionLevel, projectRule, shownPolicy, splitArgs } from '../../src/components/tools/mcp'
import { endpointProblem, selectionAfterLocalListing } from '../../src/components/settings/localServer'
import type { ModelProfile } from '../../src/api/records'

const profile = (id: string, providerId: string, extra: Partial<ModelProfile> = {}): ModelProfile => ({
  id,
  providerId,
  modelId: id + '-model',
  name: id,
  temperature: 0.7,
  maxTokens: 4096,
  ...extra,
})

describe('model selection sync', () => {
  const profiles = [
    profile('google-a', 'google'),
    profile('google-b', 'google', { temperature: 0.9 }),
    profile('ollama-llama', 'ollama', { temperature: 0.1 }),
    profile('mock', 'mock'),
    profile('fast', 'google'),
  ]
  const connected = (id: string) => id === 'google'

  it('keeps what the page does not show, unchanged, and drops only the unchecked model', () => {
    const selection = new Set(['google-a', 'fast'])
    const list = syncList(selection, connected, parseDiscovered(null), profiles)
    expect(list.map((p) => p.id).sort()).toEqual(['fast', 'google-a', 'mock', 'ollama-llama'])
    expect(list.find((p) => p.id === 'ollama-llama')).toEqual(profiles[2])
    expect(list.find((p) => p.id === 'google-a')).toMatchObject({ temperature: 0.7, maxTokens: 4096, description: null })
  })

  it('a newly selected discovered model gets 0.2 and 8192; a fetched model shadows its stored profile once', () => {
    const discovered = parseDiscovered(
      JSON.stringify({
        google: [{ id: 'google-a', providerId: 'google', modelId: 'a2', name: 'A fetched' }, { id: 'google-new', providerId: 'google', modelId: 'n', name: 'N' }],
        openai: [],
        broken: 1,
      }),
    )
    const models = providerModels('google', true, discovered, profiles)
    expect(models.map((m) => m.id)).toEqual(['google-a', 'google-new', 'google-b', 'fast'])
    expect(models.find((m) => m.id === 'google-b')?.contextWindow).toBe(4096)
    const list = syncList(new Set(['google-new', 'google-a']), connected, discovered, profiles)
    expect(list.find((p) => p.id === 'google-new')).toMatchObject({ temperature: 0.2, maxTokens: 8192 })
    expect(list.find((p) => p.id === 'google-a')).toMatchObject({ name: 'A fetched', modelId: 'a2', temperature: 0.7 })
    expect(providerModels('google', false, discovered, profiles)).toEqual([])
  })

  it('sends a selected stored profile back with every field, also those the page does not know', () => {
    // The back end replaces the stored set with what it is sent: a field the page leaves out is lost.
    const later = { ...profile('google-a', 'google'), contextLimit: 32000 } as ModelProfile
    const list = syncList(new Set(['google-a']), connected, parseDiscovered(null), [later])
    expect(list.find((p) => p.id === 'google-a')).toMatchObject(later)
  })

  it('unreadable stored models are ignored; step 2 leaves the hidden ids out', () => {
    expect(parseDiscovered('{nope').google).toEqual([])
    expect(enabledModels(profiles, new Set(['google-a', 'fast', 'ollama-llama']), connected).map((p) => p.id)).toEqual(['google-a'])
  })

  it.each([
    ['a built-in local default the server lacks', 'ollama-deepseek', 'ollama-found'],
    ['no default', '', 'ollama-found'],
    ['the demo default', 'mock', 'ollama-found'],
    ['a default that names no stored profile', 'gone', 'ollama-found'],
    ['a cloud default without a key', 'openai-a', 'ollama-found'],
    ['a hidden built-in default', 'fast', 'ollama-found'],
    ['a local default the server has', 'ollama-has', null],
    ['a cloud default with a key', 'google-a', null],
  ])('after a local listing, %s gives %s', (_case, defaultId, expected) => {
    const connected = (id: string) => id === 'google' || id === 'ollama'
    const stored = [
      profile('google-a', 'google'),
      profile('openai-a', 'openai'),
      profile('fast', 'google'),
      profile('ollama-deepseek', 'ollama', { modelId: 'deepseek-r1:latest' }),
      profile('ollama-has', 'ollama', { modelId: 'qwen:7b' }),
      profile('ollama-found', 'ollama', { modelId: 'local-model' }),
    ]
    const listed = [
      { id: 'ollama-found', providerId: 'ollama', modelId: 'local-model', name: 'local-model (Ollama Local)' },
      { id: 'ollama-has', providerId: 'ollama', modelId: 'qwen:7b', name: 'qwen:7b (Ollama Local)' },
    ]
    expect(defaultAfterLocalListing(listed, stored, defaultId, connected)).toBe(expected)
    // Until the found model is stored (its sync failed), the default is left alone.
    expect(defaultAfterLocalListing(listed, stored.slice(0, 4), defaultId, connected)).toBe(null)
  })

  it('a local listing enables what the server has and nothing else of the local provider', () => {
    const stored = [
      profile('google-a', 'google'),
      profile('ollama-llama3', 'ollama', { modelId: 'llama3' }),
      profile('ollama-mistral', 'ollama', { modelId: 'mistral' }),
      profile('ollama-qwen', 'ollama', { modelId: 'qwen:7b' }),
    ]
    const listed = [
      { id: 'ollama-qwen', providerId: 'ollama', modelId: 'qwen:7b', name: 'qwen:7b' },
      { id: 'ollama-phi', providerId: 'ollama', modelId: 'phi4', name: 'phi4' },
    ]
    const before = new Set(['google-a', 'ollama-llama3', 'ollama-mistral', 'ollama-qwen'])
    // The built-in local profiles the server lacks go; the cloud profile and the listed ones stay.
    expect([...selectionAfterLocalListing(before, stored, listed)].sort()).toEqual(['google-a', 'ollama-phi', 'ollama-qwen'])
  })

  it('the backup is proposed beside the database, dated in UTC', () => {
    const now = new Date('2026-03-04T23:30:00Z')
    expect(backupPathFor('/home/u/.zept/zept.db', now)).toBe('/home/u/.zept/zept_backup_2026-03-04.sqlite')
    expect(backupPathFor(undefined, now)).toBe('zept_backup_2026-03-04.sqlite')
  })
})

describe('a typed local server endpoint', () => {
  it.each([
    ['', null],
    ['http://localhost:11434/v1', null],
    ['127.0.0.1:11434', null],
    ['HTTPS://gpu.lan', null],
    ['http://[::1]:11434/v1', null],
    ['http://h:65535?x', null],
    ['http://127.0.0.1:/v1', { key: 'settings_endpoint_no_port' }],
    ['http://127.0.0.1:0/v1', { key: 'settings_endpoint_bad_port', params: { port: '0' } }],
    ['http://127.0.0.1:65536', { key: 'settings_endpoint_bad_port', params: { port: '65536' } }],
    ['http://h:11434x/v1', { key: 'settings_endpoint_bad_port', params: { port: '11434x' } }],
    ['http:///v1', { key: 'settings_endpoint_no_host' }],
    ['http://:11434', { key: 'settings_endpoint_no_host' }],
    ['ftp://h:21', { key: 'settings_endpoint_bad_scheme', params: { scheme: 'ftp' } }],
    ['http://h :1', { key: 'settings_endpoint_spaces' }],
    ['http://[::1/v1', { key: 'settings_endpoint_bad_host', params: { host: '[::1' } }],
    ['http://::1:11434', { key: 'settings_endpoint_bad_host', params: { host: '::1' } }],
  ])('%s', (typed, problem) => {
    expect(endpointProblem(typed)).toEqual(problem)
  })
})

describe('the profile a picker starts on', () => {
  const all = [
    { id: 'fast', providerId: 'openai', name: 'Fast' },
    { id: 'openai-a', providerId: 'openai', name: 'A' },
    { id: 'ollama-b', providerId: 'ollama', name: 'B' },
    { id: 'google-c', providerId: 'google', name: 'C' },
  ]
  const offered = all.slice(1)
  const local = connectedProviders([
    { providerId: 'openai', configured: false },
    { providerId: 'ollama', configured: true, endpoint: 'http://127.0.0.1:1/v1' },
  ])

  it.each([
    ['the first wanted that can run', local, ['openai-a', 'google-c', 'ollama-b'], 'ollama-b'],
    ['a usable default before a recommendation', local, ['ollama-b', 'fast'], 'ollama-b'],
    ['any offered that can run when no wanted one can', local, ['fast', 'mock', null, ''], 'ollama-b'],
    ['a hidden wanted profile that can run', connectedProviders([{ providerId: 'openai', configured: true }]), ['fast'], 'fast'],
    ['nothing when nothing can run', connectedProviders(null), ['openai-a'], undefined],
  ])('%s', (_case, connected, wanted, expected) => {
    expect(preferredProfile(all, offered, connected, wanted)).toBe(expected)
  })
})

describe('MCP arguments and policies', () => {
  it.each([
    ['  -y   pkg  /tmp ', ['-y', 'pkg', '/tmp']],
    ['"/home/u/My Files" -y', ['/home/u/My Files', '-y']],
    ['--name "say \\"hi\\"" ""', ['--name', 'say "hi"', '']],
    ['', []],
  ])('%j splits into %j', (line, args) => {
    expect(splitArgs(line)).toEqual(args)
  })

  const permissions = [
    { toolName: 'web_search', level: 'execute', decision: 'confirm' },
    { toolName: 'filesystem_delete', level: 'write', decision: 'deny' },
  ]
  it.each([
    ['web_search', 'execute'],
    ['filesystem_delete', 'write'],
    ['filesystem_write', 'write'],
    ['shell_execute', 'execute'],
    ['mcp.x.read', 'read'],
  ])('%s is sent with level %s', (tool, level) => {
    expect(permissionLevel(tool, permissions)).toBe(level)
  })
  it('the shown policy is stored, else the policy engine\'s own while nothing is stored', () => {
    expect(shownPolicy('filesystem_delete', permissions)).toBe('deny')
    expect(shownPolicy('filesystem_read', permissions)).toBe('allow')
    expect(shownPolicy('pdf_read', permissions)).toBe('allow')
    expect(shownPolicy('system.time', permissions)).toBe('allow')
    expect(shownPolicy('filesystem_write', permissions)).toBe('confirm')
    expect(shownPolicy('shell_execute', permissions)).toBe('deny')
    expect(shownPolicy('mcp.a.b', permissions)).toBe('confirm')
    expect(shownPolicy('no_such_tool', permissions)).toBe('confirm')
  })

  // Inside a project the stored policy does not decide these tools (the back end's policy engine).
  it.each([
    ['filesystem_write', 'tools_policy_project_files'],
    ['filesystem.read', 'tools_policy_project_files'],
    ['pdf_generate', 'tools_policy_project_files'],
    ['excel_read', 'tools_policy_project_files'],
    ['web_search', 'tools_policy_project_web'],
    ['mcp.github.create_issue', 'tools_policy_project_mcp'],
    ['shell_execute', 'tools_policy_project_shell'],
    ['math_calculate', 'tools_policy_project_always'],
    ['knowledge.store', 'tools_policy_project_always'],
    ['accounting_sql_query', null],
  ])('in a project %s follows %s', (tool, rule) => {
    expect(projectRule(tool)).toBe(rule)
  })
})

describe('memory values', () => {
  it.each([
    ['{"a":1}', '', { a: 1 }],
    ['plain words', '', 'plain words'],
    ['42', '', 42],
    ['text', 'a, , b', { content: 'text', tags: ['a', 'b'] }],
    ['{"a":1}', ' x ', { content: '{"a":1}', tags: ['x'] }],
  ])('content %j with tags %j stores %j', (content, tags, value) => {
    expect(memoryValue(content, tags)).toEqual(value)
  })

  it('the editor shows numbers as JSON and saving them unchanged stores the number', () => {
    const fields = editorFields(7)
    expect(fields).toEqual({ content: '7', tags: '' })
    expect(memoryValue(fields.content, fields.tags)).toBe(7)
    expect(editorFields({ content: 'c', tags: ['x', 'y'] })).toEqual({ content: 'c', tags: 'x, y' })
    expect(editorFields('s')).toEqual({ content: 's', tags: '' })
  })

  it.each([
    [0.7, '0.7'],
    [0.705, '0.705'],
    [1, '1'],
    [0, '0'],
  ])('a similarity score of %d reads %s', (score, text) => {
    expect(scoreText(score)).toBe(text)
  })

  it.each([
    ['interaction:run-7:3', 'Interaction (run-7)', true],
    ['interaction:', 'Interaction ()', true],
    // The keys a run writes, in a project and outside one.
    ['project:0f8e2c1a-5b7d-4e9a-8c3f-2d6b1a9e7c40:interaction:assistant-agent:9b1d7e2a-4c6f-4a8b-b3d5-1e7f9c2a6b80', 'Interaction (assistant-agent)', true],
    ['global:interaction:accounting-agent:3c5a9e1f-7b2d-4f6a-9e8c-5a1b3d7f9e20', 'Interaction (accounting-agent)', true],
    // A project's distilled knowledge, and keys that only mention an interaction further on.
    ['project:0f8e2c1a:knowledge:tariffs:ab12', 'project:0f8e2c1a:knowledge:tariffs:ab12', false],
    ['notes:interaction:x', 'notes:interaction:x', false],
    ['project:a:b:interaction:x', 'project:a:b:interaction:x', false],
    ['notes', 'notes', false],
  ])('%s is titled %s', (key, title, interaction) => {
    expect(memoryTitle(key)).toBe(title)
    expect(isInteraction(key)).toBe(interaction)
  })

  it('content and tags of stored values', () => {
    expect(contentText({ a: 1 })).toBe('{\n  "a": 1\n}')
    expect(contentText(3)).toBe('3')
    expect(memoryTags({ tags: [1, 'b'] })).toEqual(['1', 'b'])
    expect(memoryTags({ tags: 'x' })).toEqual([])
    expect(memoryTags(null)).toEqual([])
  })
})
