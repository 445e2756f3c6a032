export type FeedbackCategory = 'idea' | 'bug' | 'question' | 'general'

export const feedbackCategories: { id: FeedbackCategory; label: string }[] = [
  { id: 'idea', label: 'Feature Idea' },
  { id: 'bug', label: 'Bug Report' },
  { id: 'question', label: 'How-To Question' },
  { id: 'general', label: 'General Feedback' },
]

export const feedbackRatings = [
  { value: 5, label: 'Excellent', emoji: '😍' },
  { value: 4, label: 'Good', emoji: '🙂' },
  { value: 3, label: 'Neutral', emoji: '😐' },
  { value: 2, label: 'Poor', emoji: '🙁' },
  { value: 1, label: 'Terrible', emoji: '😞' },
]

export interface FeedbackForm {
  rating: number
  category: FeedbackCategory
  message: string
  contact: string
}

/** The text the copy button puts on the clipboard. */
export function feedbackText(form: FeedbackForm): string {
  const label = feedbackCategories.find((c) => c.id === form.category)?.label ?? form.category
  return [
    `[ZEPT Feedback - ${label}] (Rating: ${form.rating}/5)`,
    '',
    form.message,
    '',
    'Contact: ' + (form.contact.trim() || 'N/A'),
  ].join('\n')
}

/** The request of `submit_feedback`; an empty contact is left out. */
export function feedbackRequest(form: FeedbackForm): Record<string, unknown> {
  const request: Record<string, unknown> = {
    rating: form.rating,
    category: form.category,
    message: form.message.trim(),
  }
  const contact = form.contact.trim()
  if (contact) request.contact = contact
  return request
}
