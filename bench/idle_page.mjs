// The road page's steps that the idle benches share: the still style, signing
// in and connecting through the fake daemon.
import { ROAD } from '../tests/e2e/road/backend.mjs';

export const STILL_STYLE = '*, *::before, *::after { animation: none !important; transition: none !important; }';

// What the fake daemon answers once connected.
export const connectedStatus = {
  state: 3, activeProtocol: 2, serverIp: ROAD.currentAddress, assignedIp: '10.66.0.2', connectedSince: '2026-01-01T00:00:00Z',
  traffic: { bytesSent: '4096', bytesReceived: '8192', uploadSpeed: '2048', downloadSpeed: '4096' },
};

export async function signIn(app) {
  await app.execute(`
    document.getElementById('login-email').value = ${JSON.stringify(ROAD.email)};
    document.getElementById('login-password').value = ${JSON.stringify(ROAD.password)};
    document.getElementById('login-btn').click();`);
  await app.waitFor('return getComputedStyle(document.getElementById("app")).display !== "none";', 30000);
}
// Selects the VLESS server and connects from the dashboard's orb.
export async function connect(app, daemon) {
  daemon.script({ ConnectTunnel: [{ reply: { success: true, state: 3 } }], GetStatus: [{ reply: connectedStatus }] });
  await app.execute('window.switchPage("servers");');
  await app.waitFor(`return !!document.querySelector('.server-card[data-server-id="${ROAD.vless.id}"]');`, 30000);
  await app.execute(`document.querySelector('.server-card[data-server-id="${ROAD.vless.id}"]').click();`);
  await app.waitFor(`return document.getElementById('vpn-selected-name')?.textContent === ${JSON.stringify(ROAD.vless.name)};`, 15000);
  await app.execute('window.switchPage("dashboard");');
  await app.execute('document.getElementById("vpn-orb").click();');
  await app.waitFor('return document.getElementById("vpn-orb").classList.contains("connected");', 30000);
}
