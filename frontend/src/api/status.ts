import { invoke } from '../bridge'
import type { RuntimeStatus } from './records'

export const getRuntimeStatus = () => invoke<RuntimeStatus>('get_runtime_status')
