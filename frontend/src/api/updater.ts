export { checkForUpdates, downloadAndInstallUpdate, restartApp } from './commands'
