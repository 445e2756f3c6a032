import { invoke, invokeLatest, invokeShared } from '../bridge'
import type { AgentRecord } from './records'

export const listAgents = () => invokeShared<AgentRecord[]>('list_agents')
/** The agents another part of the page has just read, or read now when none has. */
export const lastAgentList = () => invokeLatest<AgentRecord[]>('list_agents')
export const getAgent = (agentId: string) => invoke<AgentRecord | null>('get_agent', { agentId })
