import { ref, watch, type Ref } from 'vue'
import {
  activeTabKey,
  allFiles,
  CHAT_TAB,
  closeTab,
  findFileByPath,
  openTab,
  remapTabs,
  restoreTabs,
  storedTabs,
  tabsKey,
  type TabState,
} from './tree'
import type { ProjectDetail, ProjectFileRecord } from '../../api/records'

/**
 * The workspace's tabs of one studio: restored from the window's session on
 * load, kept current across new file lists, and written back on every change.
 */
export function useStudioTabs(detail: Ref<ProjectDetail | null>) {
  const state = ref<TabState>({ tabs: [], selected: null, active: CHAT_TAB })
  let projectId: string | null = null

  watch(
    detail,
    (next) => {
      if (!next) {
        projectId = null
        return
      }
      const files = allFiles(next)
      if (projectId !== next.project.id) {
        projectId = next.project.id
        let tabs: string | null = null
        let active: string | null = null
        try {
          tabs = sessionStorage.getItem(tabsKey(projectId))
          active = sessionStorage.getItem(activeTabKey(projectId))
        } catch {
          // unreadable storage: the chat is shown
        }
        state.value = restoreTabs(files, tabs, active)
      } else {
        state.value = remapTabs(state.value, files)
      }
    },
    { immediate: true },
  )

  watch(
    state,
    (s) => {
      if (!projectId) return
      const stored = storedTabs(s)
      try {
        sessionStorage.setItem(tabsKey(projectId), stored.tabs)
        sessionStorage.setItem(activeTabKey(projectId), stored.active)
      } catch {
        // storage full or off: the tabs are not kept across a reload
      }
    },
    { deep: true },
  )

  return {
    state,
    open: (file: ProjectFileRecord) => (state.value = openTab(state.value, file)),
    close: (id: string) => (state.value = closeTab(state.value, id)),
    activateChat: () => (state.value = { ...state.value, active: CHAT_TAB }),
    /** A file by its path in all zones; after one sync when it is not in the list yet. */
    async findByPath(path: string, sync: () => Promise<void>): Promise<ProjectFileRecord | null> {
      let found = findFileByPath(allFiles(detail.value), path)
      if (!found) {
        await sync()
        found = findFileByPath(allFiles(detail.value), path)
      }
      if (found) state.value = openTab(state.value, found)
      return found
    },
  }
}
