import { invoke, invokeShared } from '../bridge'

export const listAgents = <T = unknown>() => invokeShared<T>('list_agents')
export const getAgent = <T = unknown>(agentId: string) => invoke<T>('get_agent', { agentId })
