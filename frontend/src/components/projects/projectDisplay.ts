// What a project shows of its template: icon and badge.
import { badgeStyle, noTemplateIcon, templateOf } from '../../lib/projectTemplates'
import { templateTextKey } from './templateTexts'
import type { ProjectRecord } from '../../api/records'

export function projectIcon(project: ProjectRecord): string {
  if (!project.templateId) return noTemplateIcon
  return templateOf(project.templateId)?.icon ?? noTemplateIcon
}

/** The badge's English text (which picks its colour) and its key in the language tables. */
export function projectBadge(project: ProjectRecord): { text: string; style: string; key: string } {
  const template = templateOf(project.templateId)
  const text = template?.badge || template?.category || 'General'
  const key = template?.badge ? templateTextKey(template.id, 'badge') : 'template_badge_general'
  return { text, style: `badge-${badgeStyle(text)}`, key }
}
