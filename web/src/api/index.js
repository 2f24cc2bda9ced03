// Backend client and endpoint functions, in one import.
export {
  apiRequest, getServerConfig, getApiBase, setAuthToken, getAuthToken, probeEndpoints, dohResolve, probeHealth,
  cacheServerList, ipApiBases, fetchWithTimeout, startBackendClient, NETWORK_ERROR,
} from './client.js';
export { isDottedIPv4, isConfiguredBase } from './addresses.js';
export * from './endpoints.js';
