import type { ThemeChoice } from '../stores/preferences'

/** A link is active on its own path and on every path below it, but not on "/toolsx" for "/tools". */
export function isNavActive(currentPath: string, target: string): boolean {
  return currentPath === target || currentPath.startsWith(target + '/')
}

/** The theme buttons of the collapsed sidebar and the narrow top bar cycle dark, light, system. */
export function nextTheme(theme: ThemeChoice): ThemeChoice {
  return theme === 'dark' ? 'light' : theme === 'light' ? 'system' : 'dark'
}

/** The studio lays out and scrolls its own panes, so the main area neither pads nor scrolls for it. */
export function isFullBleedRoute(name: unknown, path: string): boolean {
  return name === 'project' || name === 'workspace' || path.startsWith('/projects/')
}
