// Joins the backend client, sign-in, the server list and the address
// resolution to the shell and to the connection area. Imported once by
// main.js: the endpoint probe starts as the script module is evaluated.
import { endSession, getServerConfig, setAuthToken, startBackendClient, startSession } from './index.js';
import { initAuth, loadCredentials } from '../auth/index.js';
import { bindPeers } from '../connection/peers.js';
import { getConfigServerAddress, resolveAndUpdateServerIP } from '../resolve/index.js';
import { initServers, loadServers, protocolLabel, setVpnMode } from '../servers/index.js';
import { setRestoredTokenSink } from '../ui/startup.js';

startBackendClient();
setRestoredTokenSink(setAuthToken);
initAuth();
initServers();
bindPeers({
  getServerConfig,
  resolveAndUpdateServerIP,
  getConfigServerAddress,
  loadCredentials,
  setVpnMode,
  protocolLabel,
  loadServers,
  vpnConnect: (b) => startSession(b.server_id, b.device_id, b.client_public_key, b.protocol),
  vpnDisconnect: (b) => endSession(b.session_id, b.bytes_uploaded, b.bytes_downloaded),
});
