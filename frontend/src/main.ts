import 'bootstrap/dist/css/bootstrap.min.css'
import './styles/theme.css'
import './styles/layout.css'
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './App.vue'
import { bridge } from './bridge'
import { createAppRouter } from './router'

// The build gives Bootstrap's rules that the first view does not use a sheet of their own, which
// index.html fetches beside the first view's files without waiting for it. It is applied after
// the first frame, or at once when a page other than the projects view is opened: that page
// waits for it, so that no view shows without its styles.
let laterApplied: Promise<void> | null = null
function applyLaterStyles(): Promise<void> {
  laterApplied ??= new Promise((resolve) => {
    const link = document.getElementById('zept-later-styles') as HTMLLinkElement | null
    if (!link) return resolve()
    link.addEventListener('load', () => resolve(), { once: true })
    // A sheet that cannot be read leaves the page as it is: waiting for it would stop every view.
    link.addEventListener('error', () => resolve(), { once: true })
    link.rel = 'stylesheet'
  })
  return laterApplied
}
requestAnimationFrame(() => void applyLaterStyles())

// The bridge is built before the router reads the address: in a browser it takes the server's
// token out of the address first, so the token never reaches a route or the history.
bridge()
const app = createApp(App)
const router = createAppRouter()
router.beforeEach((to) => to.name === 'projects' || applyLaterStyles().then(() => true))
app.use(createPinia())
app.use(router)
// The print window waits for its route, so that it never shows the frame for a moment. Every
// other page mounts at once: the frame is drawn while the first view's files still load, and
// the view appears when they are in. A view that fails to load leaves a working frame.
const ready = router.isReady().catch((e) => console.error('The first view could not be loaded:', e))
if (window.location.pathname.startsWith('/print')) void ready.finally(() => app.mount('#app'))
else app.mount('#app')
