import { defineAsyncComponent } from 'vue'

/**
 * The Markdown renderer, fetched the first time an answer or a thought is shown: it stays a
 * chunk of its own, out of the studio's first load.
 */
export const MarkdownMessage = defineAsyncComponent(() => import('../markdown/MarkdownMessage.vue'))
