import 'bootstrap/dist/css/bootstrap.min.css'
import './styles/theme.css'
import './styles/layout.css'
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './App.vue'
import { bridge } from './bridge'
import { createAppRouter } from './router'
import { applyLaterStyles } from './router/laterStyles'

// The bridge is built before the router reads the address: in a browser it takes the server's
// token out of the address first, so the token never reaches a route or the history.
bridge()
const app = createApp(App)
const router = createAppRouter()
app.use(createPinia())
app.use(router)
// The print window waits for its route, so that it never shows the frame for a moment. Every
// other page mounts at once: the frame is drawn while the first view's files still load, and
// the view appears when they are in. A view that fails to load leaves a working frame.
const ready = router.isReady().catch((e) => console.error('The first view could not be loaded:', e))
// Bootstrap's rules that the first view does without, in the frame after the first view has
// mounted and asked for its data: reading them earlier would hold the view back.
void ready.then(() => requestAnimationFrame(() => void applyLaterStyles()))
if (window.location.pathname.startsWith('/print')) void ready.finally(() => app.mount('#app'))
else app.mount('#app')
