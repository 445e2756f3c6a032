import { invoke } from '../bridge'

export const listModelProfiles = <T = unknown>() => invoke<T>('list_model_profiles')
