import { invoke } from '../bridge'
import type { ModelProfile } from './records'

export const listModelProfiles = () => invoke<ModelProfile[]>('list_model_profiles')
