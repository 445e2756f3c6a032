import { invoke } from '../bridge'

export interface RuntimeStatus {
  version: string
  activeRuns: number
  dbPath: string
  toolsRegistered: number
}

export const getRuntimeStatus = () => invoke<RuntimeStatus>('get_runtime_status')
