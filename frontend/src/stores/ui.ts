import { defineStore } from 'pinia'

/** State of the frame that lives as long as the page and is never stored. */
export const useUiStore = defineStore('ui', {
  state: () => ({
    sidebarCollapsed: false,
    // Set by Ctrl+N and the palette; the projects page opens its wizard and clears it.
    newProjectRequested: false,
  }),
  actions: {
    toggleSidebar() {
      this.sidebarCollapsed = !this.sidebarCollapsed
    },
    requestNewProject() {
      this.newProjectRequested = true
    },
  },
})
