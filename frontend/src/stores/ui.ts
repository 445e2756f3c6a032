import { defineStore } from 'pinia'
import type { PermissionRequest } from '../api/records'

/** State of the frame that lives as long as the page and is never stored. */
export const useUiStore = defineStore('ui', {
  state: () => ({
    sidebarCollapsed: false,
    permissionModalOpen: false,
    permissionRequest: null as PermissionRequest | null,
    // Set by Ctrl+N and the palette; the projects page opens its wizard and clears it.
    newProjectRequested: false,
  }),
  actions: {
    toggleSidebar() {
      this.sidebarCollapsed = !this.sidebarCollapsed
    },
    openPermissionModal(request: PermissionRequest) {
      this.permissionRequest = request
      this.permissionModalOpen = true
    },
    requestNewProject() {
      this.newProjectRequested = true
    },
    closePermissionModal() {
      this.permissionRequest = null
      this.permissionModalOpen = false
    },
  },
})
