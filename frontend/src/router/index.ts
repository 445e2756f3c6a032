import { createRouter, START_LOCATION, type RouteRecordRaw, type RouterHistory } from 'vue-router'
import { askForList } from '../components/projects/listRequest'
import { askForDetail } from '../components/studio/detailRequest'
import ProjectsView from '../views/ProjectsView.vue'
import { withLaterStyles } from './laterStyles'
import { createPageHistory } from './pageHistory'

declare module 'vue-router' {
  interface RouteMeta {
    /** The view is shown alone, without the sidebar and the dialogs (the print window). */
    bare?: boolean
  }
}

const idOf = (value: unknown) => encodeURIComponent(String(value))
/** The longest the page's first navigation waits for the projects list, in milliseconds. */
const firstListWait = 3000

// The projects view, the page's first, is part of the page's own script: fetched as its own
// module after the script it was a second wave of files, which the window read twice (its cache
// keeps no file the page does not hold, preloads included). Every other view is its own module,
// loaded the first time its route is visited, and waits for the styles the first view does
// without. Entering the projects view sends its requests; the page's first navigation waits for
// their answer, so that the page mounts once, with its list (a failed answer is the view's to
// show), but no longer than a few seconds: a back end that does not answer gets the frame and
// the view's "Loading…" rather than a blank window.
// Redirects keep the query string. There is deliberately no catch-all route.
export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: (to) => ({ path: '/projects', query: to.query, hash: to.hash }) },
  {
    path: '/projects',
    name: 'projects',
    component: ProjectsView,
    beforeEnter: (_to, from) => {
      const asked = askForList()
      if (from !== START_LOCATION) return
      const answered = asked.then(() => true, () => true)
      return Promise.race([answered, new Promise<boolean>((enter) => setTimeout(() => enter(true), firstListWait))])
    },
  },
  {
    path: '/projects/:id',
    name: 'project',
    component: withLaterStyles(() => import('../views/ProjectStudioView.vue')),
    props: true,
    // The studio's project is asked for while its files load; the navigation does not wait.
    beforeEnter: (to) => void askForDetail(String(to.params.id)),
  },
  { path: '/workspaces', redirect: (to) => ({ path: '/projects', query: to.query, hash: to.hash }) },
  {
    path: '/workspaces/:id',
    redirect: (to) => ({ path: `/projects/${idOf(to.params.id)}`, query: to.query, hash: to.hash }),
  },
  { path: '/history', name: 'history', component: withLaterStyles(() => import('../views/HistoryView.vue')) },
  { path: '/settings', name: 'settings', component: withLaterStyles(() => import('../views/SettingsView.vue')) },
  { path: '/onboarding', name: 'onboarding', component: withLaterStyles(() => import('../views/OnboardingView.vue')) },
  { path: '/agents', redirect: (to) => ({ path: '/workspaces', query: to.query, hash: to.hash }) },
  {
    path: '/agents/:id',
    redirect: (to) => ({ path: `/workspaces/${idOf(to.params.id)}`, query: to.query, hash: to.hash }),
  },
  { path: '/memory', name: 'memory', component: withLaterStyles(() => import('../views/MemoryView.vue')) },
  { path: '/skills', name: 'skills', component: withLaterStyles(() => import('../views/SkillsView.vue')) },
  { path: '/tools', name: 'tools', component: withLaterStyles(() => import('../views/ToolsView.vue')) },
  { path: '/models', name: 'models', component: withLaterStyles(() => import('../views/ModelsView.vue')) },
  { path: '/activity', name: 'activity', component: withLaterStyles(() => import('../views/ActivityView.vue')) },
  { path: '/print', name: 'print', component: withLaterStyles(() => import('../views/PrintView.vue')), meta: { bare: true } },
]

/** Plain history paths under "/"; both servers answer index.html for any route path. */
export function createAppRouter(history: RouterHistory = createPageHistory()) {
  return createRouter({ history, routes })
}
