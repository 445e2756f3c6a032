// A template as the page draws it: its texts from the language tables, by the template's id;
// the stored id and the English badge (which picks the badge's colour) stay as they are.
import { projectTemplates, type ProjectTemplate } from '../../lib/projectTemplates'

type Translate = (key: string, params?: Record<string, unknown>) => string

export interface ShownTemplate extends ProjectTemplate {
  /** The badge's text in the page's language. */
  badgeLabel: string
}

/** The key of one of a template's texts: "template_pnl_analysis_name". */
export const templateTextKey = (id: string, field: string) => `template_${id.replace(/-/g, '_')}_${field}`

export function shownTemplate(template: ProjectTemplate, t: Translate): ShownTemplate {
  const text = (field: string, english: string) => {
    const key = templateTextKey(template.id, field)
    const found = t(key)
    return found === key ? english : found
  }
  return {
    ...template,
    name: text('name', template.name),
    description: text('desc', template.description),
    badgeLabel: text('badge', template.badge),
    recommendedModelReason: text('reason', template.recommendedModelReason),
    inputHints: template.inputHints.map((hint, i) => text(`hint${i + 1}`, hint)),
  }
}

export const shownTemplates = (t: Translate): ShownTemplate[] => projectTemplates.map((x) => shownTemplate(x, t))
