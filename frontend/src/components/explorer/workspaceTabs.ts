// The workspace's tabs of one studio and what selecting, closing and finding a
// file does to them. Loaded with the explorer, not with the studio's frame.
import { ref, watch, type Ref } from 'vue'
import { useStudioTabs } from './useStudioTabs'
import { CHAT_TAB } from './tree'
import type { ProjectDetail, ProjectFileRecord } from '../../api/records'

export interface WorkspaceHooks {
  /** The compact layout shows one pane at a time, named by `pane`. */
  isCompact: Readonly<Ref<boolean>>
  pane: Ref<string>
  sync: () => Promise<void>
  chat: Readonly<Ref<{ executePlanFile(relativePath: string): unknown } | null>>
}

export function createWorkspace(detail: Ref<ProjectDetail | null>, hooks: WorkspaceHooks) {
  const tabs = useStudioTabs(detail)
  const activeFile = ref<ProjectFileRecord | null>(null)
  watch(
    tabs.state,
    (s) => (activeFile.value = s.active === CHAT_TAB ? null : (s.tabs.find((t) => t.id === s.active) ?? null)),
    { immediate: true, deep: true },
  )
  const selectFile = (file: ProjectFileRecord) => {
    tabs.open(file)
    if (hooks.isCompact.value) hooks.pane.value = 'preview'
  }
  const activate = (id: string) => {
    if (id === CHAT_TAB) {
      tabs.activateChat()
      if (hooks.isCompact.value) hooks.pane.value = 'chat'
      return
    }
    const file = tabs.state.value.tabs.find((t) => t.id === id)
    if (file) selectFile(file)
  }
  return {
    state: tabs.state,
    activeFile,
    selectFile,
    activate,
    close: tabs.close,
    async openByPath(path: string) {
      const found = await tabs.findByPath(path, hooks.sync)
      if (found && hooks.isCompact.value) hooks.pane.value = 'preview'
    },
    executePlan(file: ProjectFileRecord) {
      activate(CHAT_TAB)
      hooks.chat.value?.executePlanFile(file.relativePath)
    },
  }
}

export type Workspace = ReturnType<typeof createWorkspace>
