import { invoke } from '../bridge'

export const setProviderCredential = <T = unknown>(providerId: string, apiKey: string) =>
  invoke<T>('set_provider_credential', { providerId, apiKey })
export const deleteProviderCredential = <T = unknown>(providerId: string) =>
  invoke<T>('delete_provider_credential', { providerId })
export const providerCredentialStatus = <T = unknown>() => invoke<T>('provider_credential_status')
/** The same without a request to the local server: it counts as set up once its address is saved. */
export const providerSetupStatus = <T = unknown>() => invoke<T>('provider_credential_status', { probe: false })
export const testProviderConnection = <T = unknown>(profileId: string) =>
  invoke<T>('test_provider_connection', { profileId })
export const getDefaultModelProfile = <T = unknown>() => invoke<T>('get_default_model_profile')
export const setDefaultModelProfile = <T = unknown>(profileId: string) =>
  invoke<T>('set_default_model_profile', { profileId })
export const fetchProviderModels = <T = unknown>(providerId: string) =>
  invoke<T>('fetch_provider_models', { providerId })
export const syncSelectedModelProfiles = <T = unknown>(selectedProfiles: unknown[]) =>
  invoke<T>('sync_selected_model_profiles', { selectedProfiles })
export const setSearchCredential = <T = unknown>(providerId: string, apiKey: string) =>
  invoke<T>('set_search_credential', { providerId, apiKey })
export const deleteSearchCredential = <T = unknown>(providerId: string) =>
  invoke<T>('delete_search_credential', { providerId })
export const searchCredentialStatus = <T = unknown>() => invoke<T>('search_credential_status')
