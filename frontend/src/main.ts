import 'bootstrap/dist/css/bootstrap.min.css'
import './styles/theme.css'
import './styles/layout.css'
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './App.vue'
import { bridge } from './bridge'
import { loadLanguage } from './i18n'
import { createAppRouter } from './router'
import { usePreferencesStore } from './stores/preferences'
import { keepInstalledFonts } from './styles/installedFonts'

// The bridge is built before the router reads the address: in a browser it takes the server's
// token out of the address first, so the token never reaches a route or the history.
bridge()
const app = createApp(App)
const router = createAppRouter()
app.use(createPinia())
app.use(router)
// The page mounts once its first view is ready: loaded, and for the projects view with its list
// (the print window so never shows the frame for a moment). The frame and the view are then
// styled and laid out once, in one frame, rather than the frame first and the view again in the
// next. A view that fails to load leaves a working frame.
const ready = Promise.all([router.isReady(), loadLanguage(usePreferencesStore().language)]).catch((e) =>
  console.error('The first view could not be loaded:', e),
)
// The font lists lose the families the engine does not find while the first view's requests are
// on their way (the task after this one, when they have been sent), and at the latest before
// the page is drawn in them.
let fontsChosen = false
const chooseFonts = () => {
  if (fontsChosen) return
  fontsChosen = true
  keepInstalledFonts()
}
setTimeout(chooseFonts)
void ready.finally(() => {
  chooseFonts()
  app.mount('#app')
})
