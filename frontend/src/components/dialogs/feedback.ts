export type FeedbackCategory = 'idea' | 'bug' | 'question' | 'general'

// The labels are the English ones of the copied text, which goes to the maintainers; the dialog
// draws each category and rating from the language tables ("feedback_category_<id>",
// "feedback_rating_<value>").
export const feedbackCategories: { id: FeedbackCategory; label: string }[] = [
  { id: 'idea', label: 'Feature Idea' },
  { id: 'bug', label: 'Bug Report' },
  { id: 'question', label: 'How-To Question' },
  { id: 'general', label: 'General Feedback' },
]

export const feedbackRatings = [
  { value: 5, emoji: '😍' },
  { value: 4, emoji: '🙂' },
  { value: 3, emoji: '😐' },
  { value: 2, emoji: '🙁' },
  { value: 1, emoji: '😞' },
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
