// The functions of the backend client, sign-in, server list and address
// resolution areas that the connection, monitor and settings areas call.
// They are bound at start-up (bindPeers); until then each one fails softly.

const missing = (name) => () => Promise.reject(new Error(`${name} is not available`));

export let getServerConfig = missing('getServerConfig');
export let resolveAndUpdateServerIP = async (configText) => configText;
export let getConfigServerAddress = (config) =>
  config?.outbounds?.[0]?.server || config?.endpoints?.[0]?.peers?.[0]?.address || undefined;
export let loadCredentials = async () => null;
export let setVpnMode = () => undefined;
export let protocolLabel = (protocol) => (protocol ? String(protocol) : 'Unknown');
export let loadServers = async () => undefined;
export let vpnConnect = missing('vpnConnect');
export let vpnDisconnect = missing('vpnDisconnect');

export function bindPeers(peers) {
  if ('getServerConfig' in peers) getServerConfig = peers.getServerConfig;
  if ('resolveAndUpdateServerIP' in peers) resolveAndUpdateServerIP = peers.resolveAndUpdateServerIP;
  if ('getConfigServerAddress' in peers) getConfigServerAddress = peers.getConfigServerAddress;
  if ('loadCredentials' in peers) loadCredentials = peers.loadCredentials;
  if ('setVpnMode' in peers) setVpnMode = peers.setVpnMode;
  if ('protocolLabel' in peers) protocolLabel = peers.protocolLabel;
  if ('loadServers' in peers) loadServers = peers.loadServers;
  if ('vpnConnect' in peers) vpnConnect = peers.vpnConnect;
  if ('vpnDisconnect' in peers) vpnDisconnect = peers.vpnDisconnect;
}
