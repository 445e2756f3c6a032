import { invoke } from '../bridge'
import type { ModelProfile, ProviderModel, ProviderStatus, SearchCredentialStatus } from './records'

export const setProviderCredential = (providerId: string, apiKey: string) =>
  invoke<null>('set_provider_credential', { providerId, apiKey })
export const deleteProviderCredential = (providerId: string) =>
  invoke<null>('delete_provider_credential', { providerId })
export const providerCredentialStatus = () => invoke<ProviderStatus[]>('provider_credential_status')
/** The same without a request to the local server: it counts as set up once its address is saved. */
export const providerSetupStatus = () => invoke<ProviderStatus[]>('provider_credential_status', { probe: false })
/** The model's short answer to a test prompt. */
export const testProviderConnection = (profileId: string) => invoke<string>('test_provider_connection', { profileId })
export const getDefaultModelProfile = () => invoke<string>('get_default_model_profile')
export const setDefaultModelProfile = (profileId: string) => invoke<null>('set_default_model_profile', { profileId })
export const fetchProviderModels = (providerId: string) =>
  invoke<ProviderModel[]>('fetch_provider_models', { providerId })
/** The profiles stored after the sync. */
export const syncSelectedModelProfiles = (selectedProfiles: ModelProfile[]) =>
  invoke<ModelProfile[]>('sync_selected_model_profiles', { selectedProfiles })
export const setSearchCredential = (providerId: string, apiKey: string) =>
  invoke<null>('set_search_credential', { providerId, apiKey })
export const deleteSearchCredential = (providerId: string) => invoke<null>('delete_search_credential', { providerId })
export const searchCredentialStatus = () => invoke<SearchCredentialStatus>('search_credential_status')
