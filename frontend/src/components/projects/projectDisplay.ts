// What a project shows of its template: icon and badge.
import { badgeStyle, noTemplateIcon, templateOf } from '../../lib/projectTemplates'
import type { ProjectRecord } from '../../api/records'

export function projectIcon(project: ProjectRecord): string {
  if (!project.templateId) return noTemplateIcon
  return templateOf(project.templateId)?.icon ?? noTemplateIcon
}

export function projectBadge(project: ProjectRecord): { text: string; style: string } {
  const template = templateOf(project.templateId)
  const text = template?.badge || template?.category || 'General'
  return { text, style: `badge-${badgeStyle(text)}` }
}
