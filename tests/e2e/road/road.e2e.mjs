// The whole road in the real window: the app as shipped, over a page built
// for the loopback fake backend, driven through WebKitWebDriver, with the
// real fake tunnel daemon behind VPN_DAEMON_SOCKET and the fake tray host.
// Sign in, pick a server, connect and disconnect through sing-box and
// OpenVPN, the daemon's refusals, the tray's items, and quitting.
//
// Needs a display and a session bus (scripts/with-display.sh).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { launchApp, repoRoot } from '../lib/harness.mjs';
import { startRoadBackend, ROAD } from './backend.mjs';
import { startDaemon } from './daemon.mjs';
import { startTray } from './tray.mjs';

const APP = process.env.VELMORA_ROAD_APP;
const ARTIFACTS = path.join(repoRoot(), 'artifacts');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Daemon replies (proto3 JSON names of StatusResponse / ConnectResponse).
const connectedStatus = (protocol, extra = {}) => ({
  state: 3,
  activeProtocol: protocol,
  serverIp: ROAD.currentAddress,
  assignedIp: '10.66.0.2',
  connectedSince: '2026-01-01T00:00:00Z',
  traffic: { bytesSent: '4096', bytesReceived: '8192', uploadSpeed: '2048', downloadSpeed: '4096' },
  ...extra,
});
const idleStatus = { state: 1 };

// The app's process (the only one of our road binary) and its CPU ticks.
function appPid() {
  const name = path.basename(APP);
  for (const d of fs.readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      if (fs.readFileSync(`/proc/${d}/comm`, 'utf8').trim() === name.slice(0, 15)) return Number(d);
    } catch { /* gone */ }
  }
  throw new Error('app process not found');
}
function cpuTicks(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = f.slice(f.lastIndexOf(')') + 2).split(' ');
  return Number(rest[11]) + Number(rest[12]);
}

let backend;
let daemon;
let tray;
let app;

async function pageText(id) {
  return app.execute(`return document.getElementById(${JSON.stringify(id)})?.textContent ?? null;`);
}

async function orbIs(word, ms = 20000) {
  await app.waitFor(`return document.getElementById('vpn-orb')?.classList.contains(${JSON.stringify(word)});`, ms);
}

async function toasts() {
  return app.execute('return [...document.querySelectorAll("#toast-container .toast-message")].map((e) => e.textContent);');
}

async function clickOrb() {
  await app.execute('document.getElementById("vpn-orb").click();');
}

// The servers page lists only what the connection mode can use.
async function useMode(mode) {
  if (mode === 'openvpn') {
    await app.execute('document.querySelector(\'#home-routing-mode-selector [data-rmode="global"]\').click();');
    await app.waitFor('return document.querySelector(\'#home-routing-mode-selector [data-rmode="global"]\').classList.contains("active");', 15000);
  }
  await app.execute(`document.querySelector('#home-vpn-mode-selector [data-mode="${mode}"]').click();`);
  await app.waitFor(`return document.querySelector('#home-vpn-mode-selector [data-mode="${mode}"]').classList.contains('active');`, 15000);
}

async function selectServer(id) {
  await app.execute('window.switchPage("servers");');
  await app.waitFor(`return !!document.querySelector('.server-card[data-server-id="${id}"]');`, 30000);
  await app.execute(`document.querySelector('.server-card[data-server-id="${id}"]').click();`);
  await app.waitFor(`return document.getElementById('vpn-selected-name')?.textContent === ${JSON.stringify(ROAD.servers.find((s) => String(s.id) === String(id)).name)};`, 15000);
  await app.execute('window.switchPage("dashboard");');
}

function screenshot(name) {
  return app.screenshot(path.join(ARTIFACTS, `${name}.png`));
}

describe('the whole road in the real window', { skip: !APP && 'VELMORA_ROAD_APP is not set' }, () => {
  before(async () => {
    backend = await startRoadBackend();
    daemon = await startDaemon();
    tray = await startTray();
    app = await launchApp({ app: APP, env: { VPN_DAEMON_SOCKET: daemon.socket } });
    await app.waitFor('return document.readyState === "complete" && !!document.getElementById("login-form");', 30000);
  });

  after(async () => {
    await app?.close();
    await tray?.stop();
    await daemon?.stop();
    await backend?.stop();
  });

  it('signs in and loads the servers', async () => {
    await app.execute(`
      document.getElementById('login-email').value = ${JSON.stringify(ROAD.email)};
      document.getElementById('login-password').value = ${JSON.stringify(ROAD.password)};
      document.getElementById('login-btn').click();`);
    await app.waitFor('return getComputedStyle(document.getElementById("app")).display !== "none";', 30000);
    const login = backend.requests({ method: 'POST', path: '/api/v1/auth/login' });
    assert.equal(login.length, 1);
    assert.deepEqual(login[0].json, { email: ROAD.email, password: ROAD.password });
    // Neither the password nor the token reaches the app's output.
    assert.ok(!app.stderr().includes(ROAD.password));
    assert.ok(!app.stderr().includes(ROAD.token));
  });

  it('loads images from its plain-HTTP backend under the served policy; another plain-HTTP origin stays refused', async () => {
    const load = async (src) => {
      await app.execute(`window.__img = 'pending';
        window.__imgViolations = window.__imgViolations || [];
        if (!window.__imgProbe) {
          window.__imgProbe = true;
          document.addEventListener('securitypolicyviolation', (e) => window.__imgViolations.push(e.violatedDirective + ' ' + e.blockedURI));
        }
        const i = new Image();
        i.onload = () => { window.__img = 'loaded ' + i.naturalWidth; };
        i.onerror = () => { window.__img = 'refused'; };
        i.src = arguments[0];`, src);
      await app.waitFor('return window.__img !== "pending";', 10000);
      return app.execute('return window.__img;');
    };
    assert.equal(await load(`http://${ROAD.listener}/uploads/road.png`), 'loaded 1');
    assert.equal(backend.requests({ method: 'GET', path: '/uploads/road.png' }).length, 1);
    assert.deepEqual(await app.execute('return window.__imgViolations;'), []);
    const other = `http://${ROAD.listener.replace(/:\d+$/, ':9')}/uploads/other.png`;
    assert.equal(await load(other), 'refused');
    await app.waitFor('return window.__imgViolations.length === 1;', 5000);
    assert.deepEqual(await app.execute('return window.__imgViolations;'), [`img-src ${other}`]);
  });

  it('hands records to the page with their keys in the declared order', async () => {
    daemon.script({ GetStatus: [{ reply: connectedStatus(2) }] });
    // Through the page's own bridge module, as its callers receive the values.
    const keys = await app.executeAsync(`
      // The bridge module's hashed name, as the page's entry module imports it.
      const entry = document.querySelector('script[type="module"]').src;
      const name = (await (await fetch(entry)).text()).match(/core-[A-Za-z0-9_-]+\\.js/)[0];
      const { invoke } = await import(new URL(name, entry).href);
      const status = await invoke('vpn_status', {});
      const [server] = await invoke('vpn_list_servers', {});
      return [Object.keys(status), Object.keys(server)];`);
    assert.deepEqual(keys[0], ['state', 'server_id', 'server_name', 'server_ip', 'protocol', 'assigned_ip',
      'public_ip', 'latency_ms', 'upload_speed', 'download_speed', 'total_sent', 'total_received',
      'connected_since', 'kill_switch_active'], JSON.stringify(keys));
    assert.deepEqual(keys[1], ['id', 'name', 'country', 'city', 'ip_address', 'latency_ms', 'load_percent',
      'premium', 'protocols']);
    daemon.script({ GetStatus: [{ reply: idleStatus }] });
  });

  it('connects through sing-box with the current address and the executable path, shows the rates, disconnects', async () => {
    await selectServer(ROAD.vless.id);
    daemon.mark();
    daemon.script({ ConnectTunnel: [{ reply: { success: true, state: 3 } }], GetStatus: [{ reply: connectedStatus(2) }] });
    const started = Date.now();
    await clickOrb();
    await orbIs('connected');
    const clickToConnected = Date.now() - started;

    const [connect] = daemon.calls('ConnectTunnel');
    assert.equal(connect.request.protocol, 2);
    const config = JSON.parse(connect.request.config_text);
    assert.equal(config.outbounds[0].server, ROAD.currentAddress);
    assert.ok(connect.request.binary_path, 'the executable path reaches the daemon');
    assert.equal(await pageText('vpn-public-ip'), ROAD.currentAddress);
    assert.equal(await pageText('vpn-orb-state'), 'Connected');
    assert.ok((await toasts()).includes(`✓ Connected to ${ROAD.vless.name}`));
    assert.equal(backend.requests({ method: 'POST', path: '/api/v1/vpn/connect' }).length, 1);

    // The 3 s steady poll brings the daemon's rates.
    await app.waitFor('return document.getElementById("vpn-upload")?.textContent === "2.0 KB/s";', 10000);
    assert.equal(await pageText('vpn-download'), '4.0 KB/s');
    assert.equal(await pageText('vpn-total-traffic'), '12.0 KB');
    await sleep(1200);
    await screenshot('road-singbox-connected');
    fs.writeFileSync(path.join(ARTIFACTS, 'road-click-to-connected-ms.txt'), `${clickToConnected}\n`);

    daemon.script({ GetStatus: [{ reply: idleStatus }], DisconnectTunnel: [{ reply: { success: true } }] });
    await clickOrb();
    await orbIs('disconnected');
    assert.equal(daemon.calls('DisconnectTunnel').length, 1);
    assert.notEqual(daemon.calls('DisconnectTunnel')[0].request.force, true);
    // The session's end goes to the backend after the orb has turned.
    const ended = () => backend.requests({ method: 'POST', path: '/api/v1/vpn/disconnect' });
    for (let i = 0; i < 50 && ended().length === 0; i += 1) await sleep(100);
    const [end] = ended();
    assert.ok(end, 'the session end reached the backend');
    assert.deepEqual(end.json, { session_id: 'road-1', bytes_uploaded: 4096, bytes_downloaded: 8192 });
  });

  it('connects through OpenVPN: the profile file appears, the daemon gets its text and the credentials', async () => {
    await useMode('openvpn');
    await selectServer(ROAD.ovpn.id);
    daemon.mark();
    daemon.script({
      ConnectTunnel: [{ reply: { success: true, state: 3 } }],
      GetStatus: [{ reply: connectedStatus(4) }],
    });
    await clickOrb();
    await orbIs('connected');
    const profile = path.join(app.home, '.talvex', 'profiles', 'hong-kong-hk-1.ovpn');
    assert.equal(fs.readFileSync(profile, 'utf8'), ROAD.profile);
    const connect = daemon.calls('ConnectTunnel').at(-1);
    assert.equal(connect.request.protocol, 4);
    assert.equal(connect.request.config_text, ROAD.profile);
    assert.equal(connect.request.username, ROAD.email);
    if (process.env.VELMORA_ROAD_KEYRING) assert.equal(connect.request.password, ROAD.password);
    assert.equal(await pageText('vpn-public-ip'), '10.66.0.2');
    assert.equal(await pageText('vpn-active-protocol'), 'OpenVPN');
    await sleep(2500);
    await screenshot('road-openvpn-connected');

    daemon.script({ GetStatus: [{ reply: idleStatus }], DisconnectTunnel: [{ reply: { success: true } }] });
    await clickOrb();
    await orbIs('disconnected');
  });

  it('a daemon refusal "password_required" opens the prompt; "wrong_password" opens it again', async () => {
    await useMode('proxy');
    await selectServer(ROAD.vless.id);
    daemon.script({
      ConnectTunnel: [{ reply: { success: false, message: 'password_required' } }, { reply: { success: false, message: 'wrong_password' } }],
      GetStatus: [{ reply: idleStatus }],
    });
    daemon.mark();
    await clickOrb();
    await app.waitFor('return document.getElementById("sudo-modal").style.display === "flex";', 20000);
    assert.equal(await pageText('vpn-orb-state'), 'Connecting...');
    await app.execute(`document.getElementById('sudo-password-input').value = 'root-secret';
      document.getElementById('sudo-submit-btn').click();`);
    await app.waitFor('return document.getElementById("sudo-error").style.display === "block";', 20000);
    assert.equal(await pageText('sudo-error'), '❌ Wrong password. Please try again.');
    assert.ok(!app.stderr().includes('root-secret'));
    await app.execute('document.getElementById("sudo-modal-close").click();');
    await orbIs('disconnected');
  });

  it('the tray\'s connect and disconnect items drive the page', async () => {
    assert.ok(tray.available, 'the fake tray host did not start');
    assert.ok(await tray.waitRegistered(), 'the app registered no tray item');
    daemon.script({ ConnectTunnel: [{ reply: { success: true, state: 3 } }], GetStatus: [{ reply: connectedStatus(2) }] });
    daemon.mark();
    tray.click('🔗 Connect VPN');
    await orbIs('connected');
    daemon.script({ GetStatus: [{ reply: idleStatus }], DisconnectTunnel: [{ reply: { success: true } }] });
    tray.click('⛔ Disconnect');
    await orbIs('disconnected');
    assert.ok(daemon.calls('DisconnectTunnel').length >= 1);
  });

  // Bench figures (VELMORA_ROAD_MEASURE=seconds): CPU of the whole app idle on
  // the dashboard while connected (polls and tray refresher) and disconnected.
  it('measures the idle cost of a connection', async (t) => {
    const seconds = Number(process.env.VELMORA_ROAD_MEASURE || 0);
    if (!seconds) return t.skip('VELMORA_ROAD_MEASURE not set');
    const pid = appPid();
    const cpu = async () => {
      const before = cpuTicks(pid);
      await sleep(seconds * 1000);
      return (cpuTicks(pid) - before) / 100 / seconds;
    };
    daemon.script({ GetStatus: [{ reply: idleStatus }] });
    const idle = await cpu();
    daemon.script({ ConnectTunnel: [{ reply: { success: true, state: 3 } }], GetStatus: [{ reply: connectedStatus(2) }] });
    await clickOrb();
    await orbIs('connected');
    const connected = await cpu();
    daemon.script({ GetStatus: [{ reply: idleStatus }], DisconnectTunnel: [{ reply: { success: true } }] });
    await clickOrb();
    await orbIs('disconnected');
    const line = `idle disconnected ${(idle * 100).toFixed(2)} % CPU, idle connected ${(connected * 100).toFixed(2)} % CPU over ${seconds} s\n`;
    fs.writeFileSync(path.join(ARTIFACTS, 'road-idle-cpu.txt'), line);
    console.log(line);
  });

  it('quitting disconnects the tunnel', async () => {
    daemon.script({ ConnectTunnel: [{ reply: { success: true, state: 3 } }], GetStatus: [{ reply: connectedStatus(2) }] });
    await clickOrb();
    await orbIs('connected');
    const before = daemon.calls('DisconnectTunnel').length;
    daemon.script({ GetStatus: [{ reply: idleStatus }], DisconnectTunnel: [{ reply: { success: true } }] });
    if (tray?.available && tray.registered()) tray.click('✕  Quit');
    else await app.quit();
    const status = await app.waitStatus(20000);
    assert.equal(status, 0);
    assert.ok(daemon.calls('DisconnectTunnel').length > before, 'the exit path asked the daemon to disconnect');
  });
});
