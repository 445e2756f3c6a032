// The state of the creation wizard and how choosing a template changes it.
// A name or description the user typed is kept; one that a template filled
// in is replaced by the next template's.
import { defaultProjectName } from './naming'
import { projectTemplates, type ProjectTemplate } from '../../lib/projectTemplates'
import type { AgentRecord, ModelProfile } from '../../api/records'

export interface WizardForm {
  templateId: string
  name: string
  description: string
  mode: string
  storage: 'workspace' | 'custom'
  customPath: string
  boundary: 'project_sandbox' | 'full_disk'
  allowInternet: boolean
  allowShell: boolean
  allowMcp: boolean
  analytics: boolean
  pdfCompiler: boolean
  agentId: string
  modelProfileId: string
  nameEdited: boolean
  descriptionEdited: boolean
}

const lower = (s: string | null | undefined) => (s ?? '').toLowerCase()

export function matchAgent(agents: readonly AgentRecord[], role: string): AgentRecord | undefined {
  const r = role.toLowerCase()
  return agents.find((a) => lower(a.role).includes(r) || lower(a.id).includes(r))
}

/** What the wizard reads of a profile. */
type Matchable = Pick<ModelProfile, 'id' | 'name'>

export function matchProfile<P extends Matchable>(profiles: readonly P[], wanted: string): P | undefined {
  const w = wanted.toLowerCase()
  return (
    profiles.find((p) => lower(p.id) === w) ??
    profiles.find((p) => lower(p.id).includes(w)) ??
    profiles.find((p) => lower(p.name).includes(w))
  )
}

// A name or goal that one of the templates filled in, in either language's words, is the
// template's, not the user's.
function nameIsTyped(form: WizardForm, templates: readonly ProjectTemplate[]): boolean {
  const name = form.name.trim()
  if (!form.nameEdited || name === '') return false
  return !name.startsWith('New ') && ![...projectTemplates, ...templates].some((t) => name.startsWith(t.name))
}

function descriptionIsTyped(form: WizardForm, templates: readonly ProjectTemplate[]): boolean {
  const text = form.description.trim()
  if (!form.descriptionEdited || text === '') return false
  return ![...projectTemplates, ...templates].some((t) => t.description === text)
}

/** How the templates' texts read in the page's language, and the locale of its dates. */
export interface TemplateWords {
  templates: readonly ProjectTemplate[]
  locale: string
}
const englishWords: TemplateWords = { templates: projectTemplates, locale: 'en-US' }

/** Applies a chosen template (as the page draws it) to the form, in place. */
export function applyTemplate(
  form: WizardForm,
  template: ProjectTemplate,
  agents: readonly AgentRecord[],
  profiles: readonly Matchable[],
  now: Date = new Date(),
  words: TemplateWords = englishWords,
): void {
  form.templateId = template.id
  if (!nameIsTyped(form, words.templates)) {
    form.name = defaultProjectName(template, now, words.locale)
    form.nameEdited = false
  }
  if (!descriptionIsTyped(form, words.templates)) {
    form.description = template.description
    form.descriptionEdited = false
  }
  if (template.defaultInitialMode) form.mode = template.defaultInitialMode
  const caps = template.recommendedCapabilities
  if (caps) {
    form.allowInternet = caps.allowInternet
    form.allowShell = caps.allowShell
    form.allowMcp = caps.allowMcp
  }
  form.analytics = template.defaultTools.enableAnalyticsEngine
  form.pdfCompiler = template.defaultTools.enablePdfCompiler
  if (template.suggestedAgentRole) {
    const agent = matchAgent(agents, template.suggestedAgentRole)
    if (agent) form.agentId = agent.id
  }
  const profile = matchProfile(profiles, template.recommendedModelProfileId)
  if (profile) form.modelProfileId = profile.id
}

/** The form as every opening of the wizard starts it: the first template, its defaults, the safe switches. */
export function resetForm(
  form: WizardForm,
  profiles: readonly Matchable[],
  now: Date = new Date(),
  words: TemplateWords = englishWords,
): void {
  const first = words.templates[0]
  form.templateId = first.id
  form.name = defaultProjectName(first, now, words.locale)
  form.description = first.description
  form.mode = first.defaultInitialMode ?? 'plan'
  form.storage = 'workspace'
  form.customPath = ''
  form.boundary = 'project_sandbox'
  form.allowInternet = true
  form.allowShell = false
  form.allowMcp = true
  form.analytics = first.defaultTools.enableAnalyticsEngine ?? false
  form.pdfCompiler = first.defaultTools.enablePdfCompiler ?? true
  if (profiles.length > 0) {
    const profile = matchProfile(profiles, first.recommendedModelProfileId)
    if (profile) form.modelProfileId = profile.id
  }
  form.nameEdited = false
  form.descriptionEdited = false
}

export function emptyForm(): WizardForm {
  return {
    templateId: 'blank',
    name: '',
    description: '',
    mode: 'plan',
    storage: 'workspace',
    customPath: '',
    boundary: 'project_sandbox',
    allowInternet: true,
    allowShell: false,
    allowMcp: true,
    analytics: false,
    pdfCompiler: false,
    agentId: '',
    modelProfileId: '',
    nameEdited: false,
    descriptionEdited: false,
  }
}
