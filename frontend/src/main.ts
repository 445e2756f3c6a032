import 'bootstrap/dist/css/bootstrap.min.css'
import './styles/theme.css'
import './styles/layout.css'
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './App.vue'
import { bridge } from './bridge'
import { createAppRouter } from './router'

// The bridge is built before the router reads the address: in a browser it takes the server's
// token out of the address first, so the token never reaches a route or the history.
bridge()
const app = createApp(App)
const router = createAppRouter()
app.use(createPinia())
app.use(router)
// Wait for the first route so that the print window never shows the frame
// for a moment; a view that fails to load still leaves a working frame.
router
  .isReady()
  .catch((e) => console.error('The first view could not be loaded:', e))
  .finally(() => app.mount('#app'))
