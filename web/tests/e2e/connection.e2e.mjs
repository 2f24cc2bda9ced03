// The connection controller's state machine in Chromium with the emulated
// desktop: every transition, refusal, prompt, failure and recovery, fake
// timers for the polls, and the races that a late answer could lose.

import { assert, test } from './harness.mjs';
import { CURRENT_ADDRESS, PROFILE, SERVERS, openSignedIn, ovpn, sb, traffic } from './connection-support.mjs';

const ADMIN_TEXT =
  'TUN Mode (Global) requires Administrator privileges. Please right-click the app and select "Run as Administrator".';
const ACCESS_DENIED_TEXT =
  'Access denied: Please close other VPNs/proxies, run the app as Administrator, and check if Windows Defender or another antivirus is blocking the VPN driver.';
const NOT_FOUND_TEXT =
  '❌ OpenVPN Connect not found. We have opened the browser to download it. Please install it and try again!';
const REPAIRING = 'info|🔧 Repairing network and DNS...';
const REPAIRED = 'success|🔧 DNS flushed and routing cleaned up automatically.';
const TUN_BACK = 'info|TUN mode failed with permission issue. Auto-switching back to Proxy.';
const CONNECTED_TOKYO = 'success|✓ Connected to Tokyo - JP 1';

function includes(list, entries) {
  for (const e of entries) assert.ok(list.includes(e), `expected ${JSON.stringify(e)} in ${JSON.stringify(list, null, 1)}`);
}
function excludes(list, entries) {
  for (const e of entries) assert.ok(!list.includes(e), `did not expect ${JSON.stringify(e)} in ${JSON.stringify(list, null, 1)}`);
}

const promptOpen = () => document.getElementById('sudo-modal').style.display === 'flex';

// One row per native answer to a sing-box connect: the state the page ends
// in, the toasts it shows, whether it heals (DNS flush) and registers a session.
const SINGBOX_ROWS = [
  { name: 'refusal admin_privileges_required: administrator toast, no self-healing',
    connect: { error: 'daemon: admin_privileges_required' }, end: 'disconnected',
    toasts: [`error|${ADMIN_TEXT}`], absent: [REPAIRING], flush: 0 },
  { name: 'a refusal with the administrator and the password word counts as administrator',
    connect: { error: 'admin_privileges_required; password_required' }, end: 'disconnected',
    toasts: [`error|${ADMIN_TEXT}`], flush: 0, noPrompt: true },
  { name: 'any other refusal: "sing-box: " toast and self-healing, mode kept',
    connect: { error: 'gRPC Connect failed: unavailable' }, end: 'disconnected',
    toasts: ['error|sing-box: gRPC Connect failed: unavailable', REPAIRING, REPAIRED], absent: [TUN_BACK], flush: 1 },
  { name: 'a permission refusal in Proxy mode heals without switching mode',
    connect: { error: 'permission denied' }, end: 'disconnected',
    toasts: ['error|sing-box: permission denied', REPAIRING, REPAIRED], absent: [TUN_BACK], flush: 1 },
  { name: 'a permission refusal in TUN mode heals and goes back to Proxy',
    settings: { vpnMode: 'tun', routingMode: 'global' }, connect: { error: 'permission denied' }, end: 'disconnected',
    toasts: ['error|sing-box: permission denied', REPAIRING, TUN_BACK, REPAIRED], flush: 1, mode: 'proxy' },
  { name: 'an answered "disconnected": "Connection failed" and self-healing',
    connect: { value: sb('disconnected') }, end: 'disconnected',
    toasts: ['error|Connection failed', REPAIRING, REPAIRED], flush: 1 },
  { name: 'an answered "error" names its error, rewritten when access is denied',
    connect: { value: sb('error', { error_message: 'Access is denied.' }) }, end: 'disconnected',
    toasts: [`error|${ACCESS_DENIED_TEXT}`, REPAIRING, REPAIRED], flush: 1 },
  { name: 'refusal "Already connected" enters the connected state with its session',
    connect: { error: 'Already connected' }, end: 'connected', toasts: [CONNECTED_TOKYO], flush: 0, session: 1 },
  { name: 'refusal "Already Connected" as well',
    connect: { error: 'daemon says: Already Connected' }, end: 'connected', toasts: [CONNECTED_TOKYO], flush: 0, session: 1 },
];

for (const row of SINGBOX_ROWS) {
  test(`connect/sing-box: ${row.name}`, async (ctx) => {
    const p = await openSignedIn(ctx, { settings: row.settings, answers: { singbox_connect: row.connect } });
    await p.clickOrb();
    await p.untilOrb(row.end);
    await p.settle();
    const list = await p.toasts();
    includes(list, row.toasts);
    excludes(list, row.absent ?? []);
    assert.equal(await p.count('flush_dns'), row.flush);
    assert.equal(p.posts('/vpn/connect').length, row.session ?? 0);
    if (row.noPrompt) assert.equal(await p.shown('sudo-modal'), false);
    if (row.mode) {
      await p.until((m) => document.querySelector(`#home-vpn-mode-selector [data-mode="${m}"]`)?.classList.contains('active'), row.mode, 'mode pill');
    }
  });
}

test('connect/sing-box: fresh configuration at the current address, session, 3 s poll, disconnect', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connected') } } });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.settle();

  const [call] = await p.calls('singbox_connect');
  assert.equal(call.args.vpnMode, 'proxy');
  assert.equal(call.args.protocol, 'vless_reality');
  assert.equal(JSON.parse(call.args.configJson).outbounds[0].server, CURRENT_ADDRESS);
  const [cfg] = p.gets(`/vpn/servers/${SERVERS.vless.id}/config`);
  assert.deepEqual(cfg.query, { routing_mode: 'rule' });

  includes(await p.toasts(), [CONNECTED_TOKYO]);
  assert.equal(await p.text('vpn-orb-state'), 'Connected');
  assert.equal(await p.text('vpn-orb-icon'), '✓');
  assert.equal(await p.text('vpn-connect-btn'), 'Disconnect');
  assert.equal(await p.text('vpn-public-ip'), CURRENT_ADDRESS);
  assert.equal(await p.text('vpn-active-protocol'), 'VLESS + Reality');
  assert.equal(await p.text('vpn-latency'), '120 ms');
  assert.equal(await p.text('vpn-quality-text'), 'Fair');
  assert.equal(await p.shown('vpn-status-panel'), true);
  const [session] = p.posts('/vpn/connect');
  assert.equal(session.json.server_id, SERVERS.vless.id);
  assert.equal(session.json.client_public_key, 'uuid-7');
  assert.equal(session.json.protocol, 'vless_reality');
  assert.equal(typeof session.json.device_id, 'string');

  // The steady poll: status, traffic and the latency probe every 3 s.
  await p.answer('singbox_status', { value: sb('connected') });
  await p.answer('singbox_traffic_stats', { value: traffic(2048, 5242880, 1000, 3000) });
  await p.advance(2999);
  assert.equal(await p.count('singbox_status'), 0);
  await p.advance(1);
  await p.until(() => document.getElementById('vpn-upload').textContent === '2.0 KB/s', null, 'rates');
  assert.equal(await p.text('vpn-download'), '5.0 MB/s');
  assert.equal(await p.text('vpn-total-traffic'), '3.9 KB');
  assert.equal(await p.page.evaluate(() => document.getElementById('vpn-download-bar').style.width), '50%');
  assert.equal(await p.text('vpn-latency'), '0 ms');
  assert.equal(await p.text('vpn-quality-text'), 'Good');
  await p.advance(1000);
  assert.match(await p.text('vpn-duration'), /^00:00:0[3-5]$/);

  // Disconnect: the session end with the totals, then the native disconnect.
  await p.clickOrb();
  await p.untilOrb('disconnected');
  await p.settle();
  const [end] = p.posts('/vpn/disconnect');
  assert.deepEqual(end.json, { session_id: 'S1', bytes_uploaded: 1000, bytes_downloaded: 3000 });
  assert.equal(await p.count('singbox_disconnect'), 1);
  includes(await p.toasts(), ['info|Disconnected']);
  assert.equal(await p.shown('vpn-status-panel'), false);
  assert.equal(await p.text('vpn-orb-state'), 'Tap to Connect');
  assert.equal(await p.text('vpn-connect-btn'), 'Connect');
  const polls = await p.count('singbox_status');
  await p.advance(10000);
  assert.equal(await p.count('singbox_status'), polls);
});

test('connect/sing-box: "connecting" starts the 2 s poll, which completes; then the 3 s poll runs', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connecting') }, singbox_status: { value: sb('connecting') } } });
  await p.clickOrb();
  await p.untilOrb('connecting');
  await p.untilCalled('singbox_connect');
  await p.settle();
  assert.equal(await p.text('vpn-orb-state'), 'Connecting...');
  assert.equal(await p.text('vpn-orb-icon'), '⏳');
  assert.equal(await p.text('vpn-connect-btn'), '✕ Cancel');
  await p.advance(2000);
  assert.equal(await p.count('singbox_status'), 1);
  assert.equal(await p.orb(), 'connecting');
  await p.answer('singbox_status', { value: sb('connected') });
  await p.advance(2000);
  await p.untilOrb('connected');
  await p.settle();
  assert.equal(p.posts('/vpn/connect').length, 1);
  const n = await p.count('singbox_status');
  await p.advance(2000);
  assert.equal(await p.count('singbox_status'), n);
  await p.advance(1000);
  assert.equal(await p.count('singbox_status'), n + 1);
});

test('connect/sing-box: a rejected status call during the connecting poll is ignored', async (ctx) => {
  const p = await openSignedIn(ctx, {
    answers: { singbox_connect: { value: sb('connecting') }, singbox_status: { error: 'gRPC GetStatus failed: unavailable' } },
  });
  await p.clickOrb();
  await p.untilOrb('connecting');
  await p.untilCalled('singbox_connect');
  await p.advance(4000);
  assert.equal(await p.orb(), 'connecting');
  await p.answer('singbox_status', { value: sb('connected') });
  await p.advance(2000);
  await p.untilOrb('connected');
});

test('connect/sing-box: the connecting poll reporting an error heals; in TUN a privilege error goes back to Proxy', async (ctx) => {
  const p = await openSignedIn(ctx, {
    settings: { vpnMode: 'tun', routingMode: 'global' },
    answers: { singbox_connect: { value: sb('connecting') }, singbox_status: { value: sb('error', { error_message: 'Privileges required' }) } },
  });
  await p.clickOrb();
  await p.untilOrb('connecting');
  await p.untilCalled('singbox_connect');
  await p.advance(2000);
  await p.untilOrb('disconnected');
  await p.settle();
  includes(await p.toasts(), ['error|Privileges required', REPAIRING, TUN_BACK, REPAIRED]);
  assert.equal(await p.count('flush_dns'), 1);
  await p.advance(6000);
  assert.equal(await p.count('singbox_status'), 1);
});

test('connect/sing-box: wg_direct on a VLESS server connects the fetched protocol, labelled WireGuard', async (ctx) => {
  const p = await openSignedIn(ctx, {
    settings: { vpnMode: 'wg_direct', routingMode: 'global' }, answers: { singbox_connect: { value: sb('connected') } },
  });
  await p.clickOrb();
  await p.untilOrb('connected');
  const [call] = await p.calls('singbox_connect');
  assert.equal(call.args.vpnMode, 'wg_direct');
  assert.equal(call.args.protocol, 'vless_reality');
  assert.equal(await p.text('vpn-active-protocol'), 'WireGuard');
  assert.deepEqual(p.gets(`/vpn/servers/${SERVERS.vless.id}/config`)[0].query, { routing_mode: 'global' });
});

test('connect/sing-box: a configuration fetch that fails shows its text and does not heal', async (ctx) => {
  const p = await openSignedIn(ctx, {});
  ctx.run.backend.script({ method: 'GET', path: `/api/v1/vpn/servers/${SERVERS.vless.id}/config`, status: 503, body: { code: 503, message: 'Server maintenance' } });
  await p.clickOrb();
  await p.untilOrb('disconnected', 20000);
  await p.settle();
  includes(await p.toasts(), ['error|Server maintenance']);
  assert.equal(await p.count('singbox_connect'), 0);
  assert.equal(await p.count('flush_dns'), 0);
});

test('connect: without a selected server "Please select a server first" and nothing else', async (ctx) => {
  const p = await openSignedIn(ctx, { server: null });
  await p.clickOrb();
  await p.settle();
  includes(await p.toasts(), ['error|Please select a server first']);
  assert.equal(await p.orb(), 'disconnected');
  const cmds = (await p.calls()).map((c) => c.cmd).filter((c) => /^(singbox|ovpn)_/.test(c));
  assert.deepEqual(cmds, []);
});

test('connect: OpenVPN mode on a VLESS server without a profile ends with "No configuration available"', async (ctx) => {
  const p = await openSignedIn(ctx, { settings: { vpnMode: 'openvpn', routingMode: 'global' } });
  await p.clickOrb();
  await p.untilOrb('disconnected');
  await p.settle();
  includes(await p.toasts(), ['error|No configuration available for this server']);
  assert.equal(await p.count('ovpn_save_profile'), 0);
  assert.equal(await p.count('ovpn_connect'), 0);
  assert.deepEqual(p.gets(`/vpn/servers/${SERVERS.vless.id}/config`)[0].query, {});
});

test('prompt: password_required opens it; empty refused; the password is handed over and the connect retried', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: [{ error: 'password_required' }, { value: sb('connected') }] } });
  await p.clickOrb();
  await p.until(promptOpen, null, 'prompt');
  assert.equal(await p.orb(), 'connecting');
  assert.equal(await p.shown('sudo-error'), false);
  assert.equal(await p.text('sudo-submit-text'), 'Authenticate & Connect');
  await p.advance(100);
  assert.equal(await p.page.evaluate(() => document.activeElement?.id), 'sudo-password-input');

  await p.click('sudo-submit-btn');
  assert.equal(await p.text('sudo-error'), '❌ Please enter your password.');
  assert.equal(await p.shown('sudo-error'), true);
  assert.equal(await p.count('singbox_set_sudo_password'), 0);

  await p.page.fill('#sudo-password-input', '  hunter2 ');
  await p.page.press('#sudo-password-input', 'Enter');
  await p.untilOrb('connected');
  assert.deepEqual((await p.calls('singbox_set_sudo_password')).map((c) => c.args), [{ password: 'hunter2' }]);
  const [first, second] = await p.calls('singbox_connect');
  assert.equal(second.args.configJson, first.args.configJson);
  assert.equal(second.args.protocol, 'vless_reality');
  assert.equal(await p.shown('sudo-modal'), false);
  assert.equal(await p.page.inputValue('#sudo-password-input'), '');
  includes(await p.toasts(), [CONNECTED_TOKYO]);
});

test('prompt: a wrong_password refusal of the retry opens it again; Escape ends disconnected', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: [{ error: 'password_required' }, { error: 'wrong_password' }] } });
  await p.clickOrb();
  await p.until(promptOpen, null, 'prompt');
  await p.page.fill('#sudo-password-input', 'nope');
  await p.click('sudo-submit-btn');
  await p.until(() => document.getElementById('sudo-error').style.display === 'block', null, 'error line');
  assert.equal(await p.text('sudo-error'), '❌ Wrong password. Please try again.');
  assert.equal(await p.shown('sudo-modal'), true);
  assert.equal(await p.page.inputValue('#sudo-password-input'), '');
  assert.equal(await p.page.isEnabled('#sudo-submit-btn'), true);
  assert.equal(await p.text('sudo-submit-text'), 'Authenticate & Connect');
  assert.equal(await p.orb(), 'connecting');
  assert.equal(await p.count('flush_dns'), 0);

  await p.page.press('#sudo-password-input', 'Escape');
  await p.untilOrb('disconnected');
  assert.equal(await p.shown('sudo-modal'), false);
  // The handlers left with the prompt: a stray click submits nothing.
  await p.click('sudo-submit-btn');
  await p.settle();
  assert.equal(await p.count('singbox_connect'), 2);
});

test('prompt: a refused hand-over other than wrong_password closes it with the sing-box text, no healing', async (ctx) => {
  const p = await openSignedIn(ctx, {
    answers: { singbox_connect: { error: 'password_required' }, singbox_set_sudo_password: { error: 'bridge down' } },
  });
  await p.clickOrb();
  await p.until(promptOpen, null, 'prompt');
  await p.page.fill('#sudo-password-input', 'pw');
  await p.click('sudo-submit-btn');
  await p.untilOrb('disconnected');
  includes(await p.toasts(), ['error|sing-box: bridge down']);
  assert.equal(await p.shown('sudo-modal'), false);
  assert.equal(await p.count('flush_dns'), 0);
});

test('prompt: a wrong_password refusal of the hand-over keeps it open for another try', async (ctx) => {
  const p = await openSignedIn(ctx, {
    answers: {
      singbox_connect: [{ error: 'password_required' }, { value: sb('connected') }],
      singbox_set_sudo_password: [{ error: 'wrong_password' }, { value: null }],
    },
  });
  await p.clickOrb();
  await p.until(promptOpen, null, 'prompt');
  await p.page.fill('#sudo-password-input', 'bad');
  await p.click('sudo-submit-btn');
  await p.until(() => document.getElementById('sudo-error').style.display === 'block', null, 'error line');
  assert.equal(await p.count('singbox_connect'), 1);
  await p.page.fill('#sudo-password-input', 'good');
  await p.click('sudo-submit-btn');
  await p.untilOrb('connected');
});

test('prompt: the close button cancels', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { error: 'password_required' } } });
  await p.clickOrb();
  await p.until(promptOpen, null, 'prompt');
  await p.click('sudo-modal-close');
  await p.untilOrb('disconnected');
  assert.equal(await p.count('singbox_set_sudo_password'), 0);
});

test('prompt: a click on the orb while it is open cancels the connect and closes it', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { error: 'password_required' } } });
  await p.clickOrb();
  await p.until(promptOpen, null, 'prompt');
  await p.clickOrb();
  await p.untilOrb('disconnected');
  assert.equal(await p.shown('sudo-modal'), false);
  assert.equal(await p.count('singbox_disconnect'), 1);
});

async function openOvpn(ctx, answers) {
  return openSignedIn(ctx, {
    server: SERVERS.ovpn,
    answers: {
      'plugin:secrets|get': { value: JSON.stringify({ email: 'kept@example.test', password: 'pw-kept' }) },
      ...answers,
    },
  });
}

test('connect/OpenVPN: profile saved under its name rule, connect with the kept credentials, 2 s poll', async (ctx) => {
  const p = await openOvpn(ctx, { ovpn_connect: { value: ovpn('Connected') } });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.settle();
  const [save] = await p.calls('ovpn_save_profile');
  assert.deepEqual(save.args, { filename: 'hong-kong-hk-1.ovpn', content: PROFILE });
  const [conn] = await p.calls('ovpn_connect');
  assert.deepEqual(conn.args, { profileName: 'hong-kong-hk-1.ovpn', username: 'kept@example.test', password: 'pw-kept' });
  assert.deepEqual(p.gets(`/vpn/servers/${SERVERS.ovpn.id}/config`)[0].query, {});
  assert.equal(await p.text('vpn-public-ip'), '10.8.0.6');
  assert.equal(await p.text('vpn-active-protocol'), 'OpenVPN');
  assert.equal(await p.text('vpn-latency'), '40 ms');
  assert.equal(await p.text('vpn-quality-text'), 'Good');
  includes(await p.toasts(), ['success|✓ Connected to Hong Kong - HK 1']);

  await p.answer('ovpn_status', { value: ovpn('Connected', { traffic: { bytes_sent: 1000, bytes_received: 2000 } }) });
  await p.advance(2000);
  await p.until(() => document.getElementById('vpn-total-traffic').textContent === '2.9 KB', null, 'totals');
  assert.equal(await p.text('vpn-upload'), '0 B/s');
  assert.equal(await p.text('vpn-download'), '0 B/s');
  await p.answer('ovpn_status', { value: ovpn('Connected', { traffic: { bytes_sent: 3000, bytes_received: 6096 } }) });
  await p.advance(2000);
  await p.until(() => document.getElementById('vpn-upload').textContent === '1000 B/s', null, 'rates');
  assert.equal(await p.text('vpn-download'), '2.0 KB/s');
  assert.equal(await p.text('vpn-latency'), '40 ms');

  await p.clickOrb();
  await p.untilOrb('disconnected');
  assert.equal(await p.count('ovpn_disconnect'), 1);
  assert.equal(await p.count('singbox_disconnect'), 0);
  const [end] = p.posts('/vpn/disconnect');
  assert.deepEqual(end.json, { session_id: 'S1', bytes_uploaded: 3000, bytes_downloaded: 6096 });
});

const OVPN_ROWS = [
  { name: 'refusal openvpn_connect_not_found: its toast, no self-healing',
    connect: { error: 'openvpn_connect_not_found' }, toasts: [`error|${NOT_FOUND_TEXT}`], flush: 0, disconnects: 0 },
  { name: 'any other refusal: disconnect, "OpenVPN: " toast and self-healing',
    connect: { error: 'gRPC Connect failed: refused' }, toasts: ['error|OpenVPN: gRPC Connect failed: refused', REPAIRING, REPAIRED], flush: 1, disconnects: 1 },
  { name: 'the administrator word is not read on the OpenVPN road',
    connect: { error: 'admin_privileges_required' }, toasts: ['error|OpenVPN: admin_privileges_required', REPAIRING, REPAIRED], flush: 1, disconnects: 1 },
  { name: 'an answered "Error": disconnect, its message and self-healing',
    connect: { value: ovpn('Error', { error_message: 'AUTH_FAILED' }) }, toasts: ['error|AUTH_FAILED', REPAIRING, REPAIRED], flush: 1, disconnects: 1 },
  { name: 'an answered "Disconnected" without a message: "Connection failed"',
    connect: { value: ovpn('Disconnected') }, toasts: ['error|Connection failed', REPAIRING, REPAIRED], flush: 1, disconnects: 1 },
];

for (const row of OVPN_ROWS) {
  test(`connect/OpenVPN: ${row.name}`, async (ctx) => {
    const p = await openOvpn(ctx, { ovpn_connect: row.connect });
    await p.clickOrb();
    await p.untilOrb('disconnected');
    await p.settle();
    includes(await p.toasts(), row.toasts);
    assert.equal(await p.count('flush_dns'), row.flush);
    assert.equal(await p.count('ovpn_disconnect'), row.disconnects);
  });
}

test('connect/OpenVPN: a refused profile store is handled like a fetch failure', async (ctx) => {
  const p = await openOvpn(ctx, { ovpn_save_profile: { error: 'Failed to write profile: disk full' } });
  await p.clickOrb();
  await p.untilOrb('disconnected');
  await p.settle();
  includes(await p.toasts(), ['error|Failed to write profile: disk full']);
  assert.equal(await p.count('ovpn_connect'), 0);
  assert.equal(await p.count('flush_dns'), 0);
});

test('connect/OpenVPN: "Connecting" starts the 2 s poll; an "Error" status disconnects and heals', async (ctx) => {
  const p = await openOvpn(ctx, { ovpn_connect: { value: ovpn('Connecting') }, ovpn_status: { value: ovpn('Connecting') } });
  await p.clickOrb();
  await p.untilOrb('connecting');
  await p.untilCalled('ovpn_connect');
  await p.advance(2000);
  assert.equal(await p.orb(), 'connecting');
  await p.answer('ovpn_status', { value: ovpn('Error', { error_message: 'TLS handshake failed' }) });
  await p.advance(2000);
  await p.untilOrb('disconnected');
  await p.settle();
  includes(await p.toasts(), ['error|TLS handshake failed', REPAIRING, REPAIRED]);
  assert.equal(await p.count('ovpn_disconnect'), 1);
});

test('connect/OpenVPN: the connecting poll completes with the assigned address', async (ctx) => {
  const p = await openOvpn(ctx, { ovpn_connect: { value: ovpn('Connecting') }, ovpn_status: { value: ovpn('Connected', { assigned_ip: '10.8.0.99' }) } });
  await p.clickOrb();
  await p.untilOrb('connecting');
  await p.untilCalled('ovpn_connect');
  await p.advance(2000);
  await p.untilOrb('connected');
  assert.equal(await p.text('vpn-public-ip'), '10.8.0.99');
});

test('prompt/OpenVPN: the password goes through ovpn_set_sudo_password and the connect is retried', async (ctx) => {
  const p = await openOvpn(ctx, { ovpn_connect: [{ error: 'password_required' }, { value: ovpn('Connected') }] });
  await p.clickOrb();
  await p.until(promptOpen, null, 'prompt');
  await p.page.fill('#sudo-password-input', 'rootpw');
  await p.click('sudo-submit-btn');
  await p.untilOrb('connected');
  assert.deepEqual((await p.calls('ovpn_set_sudo_password')).map((c) => c.args), [{ password: 'rootpw' }]);
  assert.equal(await p.count('singbox_set_sudo_password'), 0);
  assert.equal(await p.count('ovpn_connect'), 2);
});

test('prompt/OpenVPN: another refusal of the retry disconnects with the OpenVPN text and no healing', async (ctx) => {
  const p = await openOvpn(ctx, { ovpn_connect: [{ error: 'password_required' }, { error: 'tunnel busy' }] });
  await p.clickOrb();
  await p.until(promptOpen, null, 'prompt');
  await p.page.fill('#sudo-password-input', 'rootpw');
  await p.click('sudo-submit-btn');
  await p.untilOrb('disconnected');
  await p.settle();
  includes(await p.toasts(), ['error|OpenVPN: tunnel busy']);
  assert.equal(await p.count('ovpn_disconnect'), 1);
  assert.equal(await p.count('flush_dns'), 0);
});

test('poll/OpenVPN: the steady poll that finds the tunnel gone says "Disconnected" and ends the session', async (ctx) => {
  const p = await openOvpn(ctx, { ovpn_connect: { value: ovpn('Connected') } });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.settle();
  await p.answer('ovpn_status', { value: ovpn('Disconnected') });
  await p.advance(2000);
  await p.untilOrb('disconnected');
  await p.settle();
  includes(await p.toasts(), ['info|Disconnected']);
  assert.equal(p.posts('/vpn/disconnect').length, 1);
});

test('poll/sing-box: the steady poll that finds the tunnel gone resets silently; with an error it says so', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connected') } } });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.settle();
  const before = (await p.toasts()).length;
  await p.answer('singbox_status', { value: sb('Disconnected') });
  await p.advance(3000);
  await p.untilOrb('disconnected');
  await p.settle();
  assert.equal((await p.toasts()).length, before);
  assert.equal(p.posts('/vpn/disconnect').length, 1);
  assert.equal(await p.shown('vpn-status-panel'), false);

  await p.clickOrb();
  await p.untilOrb('connected');
  await p.answer('singbox_status', { value: sb('error', { error_message: 'tunnel crashed' }) });
  await p.advance(3000);
  await p.untilOrb('disconnected');
  includes(await p.toasts(), ['error|tunnel crashed']);
});

test('disconnect: toggleVPN while disconnecting does nothing; the tray\'s disconnectVPN while disconnected runs the flow', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connected') } } });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.gate('singbox_disconnect');
  await p.page.evaluate('toggleVPN()');
  await p.untilOrb('disconnecting');
  await p.until(() => document.getElementById('vpn-connect-btn').disabled, null, 'button disabled');
  assert.equal(await p.text('vpn-orb-state'), 'Disconnecting...');
  await p.page.evaluate('toggleVPN()');
  await p.settle();
  assert.equal(await p.count('singbox_disconnect'), 1);
  assert.equal(await p.count('singbox_connect'), 1);
  await p.release('singbox_disconnect', sb('disconnected'));
  await p.untilOrb('disconnected');

  await p.answer('singbox_disconnect', { value: sb('disconnected') });
  await p.page.evaluate('disconnectVPN()');
  await p.settle();
  assert.equal(await p.count('singbox_disconnect'), 2);
  // Each flow said so; a repeat while the first is still shown is collapsed
  // into it, so the notices never stack.
  assert.ok((await p.toasts()).filter((t) => t === 'info|Disconnected').length >= 1);
  assert.equal(await p.page.locator('.toast', { hasText: 'Disconnected' }).count(), 1);
});

test('disconnect: the tray\'s "toggleVPN()" connects and, while connected, disconnects', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connected') } } });
  await p.page.evaluate('toggleVPN()');
  await p.untilOrb('connected');
  await p.page.evaluate('toggleVPN()');
  await p.untilOrb('disconnected');
  assert.equal(await p.count('singbox_disconnect'), 1);
});

test('disconnect: ends in "disconnected" when the backend and the native side both fail', async (ctx) => {
  const p = await openSignedIn(ctx, {
    answers: { singbox_connect: { value: sb('connected') }, singbox_disconnect: { error: 'gRPC Disconnect failed: unavailable' } },
  });
  ctx.run.backend.script({ method: 'POST', path: '/api/v1/vpn/disconnect', status: 500, body: { code: 500, message: 'down' } });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.clickOrb();
  await p.untilOrb('disconnected', 20000);
  includes(await p.toasts(), ['info|Disconnected']);
});

test('race: a steady poll answer that arrives after the disconnect does not act', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connected') } } });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.settle();
  await p.gate('singbox_status');
  await p.advance(3000);
  assert.equal(await p.count('singbox_status'), 1);
  await p.clickOrb();
  await p.untilOrb('disconnected');
  await p.settle();
  await p.release('singbox_status', sb('error', { error_message: 'late failure' }));
  await p.settle(10);
  excludes(await p.toasts(), ['error|late failure']);
  assert.equal(p.posts('/vpn/disconnect').length, 1);
});

test('race: a steady poll\'s late traffic answer never lands on the next connection', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connected') }, singbox_status: { value: sb('connected') } } });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.gate('singbox_traffic_stats');
  await p.advance(3000);
  await p.settle();
  assert.equal(await p.count('singbox_traffic_stats'), 1);
  await p.clickOrb();
  await p.untilOrb('disconnected');
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.release('singbox_traffic_stats', traffic(999999, 999999, 5e9, 5e9));
  await p.settle(10);
  assert.equal(await p.text('vpn-total-traffic'), '0 B');
  assert.equal(await p.text('vpn-upload'), '0 B/s');
});

test('race: a connecting-poll answer of a cancelled connect does not complete the next connect', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connecting') } } });
  await p.clickOrb();
  await p.untilOrb('connecting');
  await p.untilCalled('singbox_connect');
  await p.gate('singbox_status');
  await p.advance(2000);
  await p.settle();
  assert.equal(await p.count('singbox_status'), 1);
  await p.clickOrb(); // cancel
  await p.untilOrb('disconnected');
  await p.page.evaluate(() => {
    const stale = window.__gates.singbox_status;
    window.__stale = stale;
    window.__fakeNative.answer('singbox_status', { value: { state: 'connecting', server_ip: '', protocol: '', connected_since: null, error_message: null, vpn_mode: 'tun' } });
  });
  await p.clickOrb(); // connect again
  await p.untilOrb('connecting');
  await p.untilCalled('singbox_connect', 2);
  await p.settle();
  assert.equal(await p.count('singbox_connect'), 2);
  await p.page.evaluate(() => window.__stale.release({ state: 'connected', server_ip: '', protocol: '', connected_since: 1, error_message: null, vpn_mode: 'tun' }));
  await p.settle(10);
  assert.equal(await p.orb(), 'connecting');
  assert.equal(p.posts('/vpn/connect').length, 0);
});

test('race: a connect cancelled while the native call runs does not carry on; its tunnel is taken down', async (ctx) => {
  const p = await openSignedIn(ctx, {});
  await p.gate('singbox_connect');
  await p.clickOrb();
  await p.untilOrb('connecting');
  await p.until(() => window.__fakeNative.calls.some((c) => c.cmd === 'singbox_connect'), null, 'native connect');
  await p.clickOrb(); // cancel
  await p.untilOrb('disconnected');
  await p.settle();
  assert.equal(await p.count('singbox_disconnect'), 1);
  await p.release('singbox_connect', sb('connected'));
  await p.settle(10);
  assert.equal(await p.orb(), 'disconnected');
  assert.equal(p.posts('/vpn/connect').length, 0);
  excludes(await p.toasts(), [CONNECTED_TOKYO]);
  assert.equal(await p.count('singbox_disconnect'), 2);
  await p.advance(10000);
  assert.equal(await p.count('singbox_status'), 0);
});

test('race: a connect cancelled during the configuration fetch never reaches the native connect', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connected') } }, backend: { configDelayMs: 800 } });
  await p.clickOrb();
  await p.untilOrb('connecting');
  await p.settle();
  await p.clickOrb(); // cancel
  await p.untilOrb('disconnected');
  await new Promise((r) => setTimeout(r, 1200));
  await p.settle(10);
  assert.equal(await p.count('singbox_connect'), 0);
  assert.equal(await p.orb(), 'disconnected');
});

test('transition: a routing change while disconnected flushes DNS, shows no notice and does not connect', async (ctx) => {
  const p = await openSignedIn(ctx, {});
  await p.page.evaluate(() => document.querySelector('#home-routing-mode-selector [data-rmode="global"]').click());
  await p.until(() => window.__fakeNative.calls.some((c) => c.cmd === 'flush_dns'), null, 'flush');
  await p.settle();
  excludes(await p.toasts(), ['info|Switching routing mode...']);
  assert.equal(await p.count('singbox_connect'), 0);
});

test('transition: a routing change while connected disconnects, waits 600 ms, flushes and reconnects', async (ctx) => {
  const p = await openSignedIn(ctx, { answers: { singbox_connect: { value: sb('connected') } } });
  await p.clickOrb();
  await p.untilOrb('connected');
  await p.settle();
  await p.page.evaluate(() => document.querySelector('#home-routing-mode-selector [data-rmode="global"]').click());
  await p.untilOrb('disconnected');
  await p.settle();
  includes(await p.toasts(), ['info|Switching routing mode...']);
  assert.equal(await p.count('flush_dns'), 0);
  await p.advance(599);
  assert.equal(await p.count('flush_dns'), 0);
  await p.advance(1);
  await p.untilOrb('connected');
  const cmds = (await p.calls()).map((c) => c.cmd).filter((c) => /^(singbox_connect|singbox_disconnect|flush_dns)$/.test(c));
  assert.deepEqual(cmds, ['singbox_connect', 'singbox_disconnect', 'flush_dns', 'singbox_connect']);
  const cfgs = p.gets(`/vpn/servers/${SERVERS.vless.id}/config`);
  assert.deepEqual(cfgs.at(-1).query, { routing_mode: 'global' });
});
