// Joins the backend client, sign-in, the server list and the address
// resolution to the shell.
import { setAuthToken, startBackendClient } from './index.js';
import { initAuth } from '../auth/index.js';
import { initServers } from '../servers/index.js';
import { setRestoredTokenSink } from '../ui/startup.js';

// The endpoint probe starts here, before the document is ready.
export function startBackend() {
  startBackendClient();
  setRestoredTokenSink(setAuthToken);
  initServers();
  initAuth();
}
