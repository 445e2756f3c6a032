// The projects view's two requests, sent as soon as the way to the view begins: the router asks
// for them when a navigation enters the projects route, and the view takes that answer when it
// is set up. On the first start the answer so arrives while the page's frame is drawn and the
// view's files are read, and the view draws its first list at once.
import { listAgents } from '../../api/agents'
import { listProjects } from '../../api/commands'
import { aheadRequest } from '../../composables/aheadRequest'
import type { AgentRecord, ProjectRecord } from '../../api/records'

export type ListAnswer = [ProjectRecord[] | null, AgentRecord[] | null]

const list = aheadRequest((): Promise<ListAnswer> => Promise.all([listProjects(), listAgents()]))

/** Sends the requests for the view about to be entered. */
export const askForList = (): Promise<ListAnswer> => list.ask('')

/** The answer asked for on the way to the view, taken once; else new requests. */
export const takeList = (): Promise<ListAnswer> => list.take('')
