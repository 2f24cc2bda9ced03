// The functions of the sign-in, server list and address resolution areas that
// the connection, monitor and settings areas call. They are bound at start-up
// (bindPeers); until then each one fails softly.

export let resolveAndUpdateServerIP = async (configText) => configText;
export let getConfigServerAddress = (config) =>
  config?.outbounds?.[0]?.server || config?.endpoints?.[0]?.peers?.[0]?.address || undefined;
export let loadCredentials = async () => null;
export let setVpnMode = () => undefined;
export let protocolLabel = (protocol) => (protocol ? String(protocol) : 'Unknown');
export let loadServers = async () => undefined;

export function bindPeers(peers) {
  if ('resolveAndUpdateServerIP' in peers) resolveAndUpdateServerIP = peers.resolveAndUpdateServerIP;
  if ('getConfigServerAddress' in peers) getConfigServerAddress = peers.getConfigServerAddress;
  if ('loadCredentials' in peers) loadCredentials = peers.loadCredentials;
  if ('setVpnMode' in peers) setVpnMode = peers.setVpnMode;
  if ('protocolLabel' in peers) protocolLabel = peers.protocolLabel;
  if ('loadServers' in peers) loadServers = peers.loadServers;
}
