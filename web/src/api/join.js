// Joins the backend client, sign-in, the server list and the address
// resolution to the shell. Imported once by
// main.js: the endpoint probe starts as the script module is evaluated.
import { setAuthToken, startBackendClient } from './index.js';
import { initAuth } from '../auth/index.js';
import { initServers } from '../servers/index.js';
import { setRestoredTokenSink } from '../ui/startup.js';

startBackendClient();
setRestoredTokenSink(setAuthToken);
initAuth();
initServers();
