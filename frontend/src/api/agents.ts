import { invoke, invokeShared } from '../bridge'
import type { AgentRecord } from './records'

export const listAgents = () => invokeShared<AgentRecord[]>('list_agents')
export const getAgent = (agentId: string) => invoke<AgentRecord | null>('get_agent', { agentId })
