// The studio's project with its files, asked for as soon as the way to the studio begins: the
// router asks when a navigation enters the studio's route, and the studio takes that answer when
// it loads. The back end reads the project's folder for it, thousands of files, while the studio's
// own files are fetched, not after.
import { getProjectDetail } from '../../api/commands'
import { aheadRequest } from '../../composables/aheadRequest'

const detail = aheadRequest(getProjectDetail)

/** Sends the request for the project whose studio is about to be entered. */
export const askForDetail = (projectId: string) => detail.ask(projectId)

/** The detail asked for on the way to the studio of `projectId`, taken once; else a new request. */
export const takeDetail = (projectId: string) => detail.take(projectId)
