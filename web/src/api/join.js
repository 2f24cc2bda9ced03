// Joins the backend client to the shell: the endpoint probe starts here,
// before the document is ready, and a restored session's token comes here.
import { setAuthToken, startBackendClient } from './index.js';
import { setRestoredTokenSink } from '../ui/startup.js';

export function startBackend() {
  startBackendClient();
  setRestoredTokenSink(setAuthToken);
}
