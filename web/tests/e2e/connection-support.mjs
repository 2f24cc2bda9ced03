// Helpers of the connection and settings suites on top of the page harness:
// a signed-in start with a selected server, a toast recorder, scripted
// backend answers for the configuration and sessions, native gates for race
// tests, and waits that poll from Node (the page's timers are fake).

export const API = '/api/v1';

export const SERVERS = {
  vless: {
    id: 11, name: 'Tokyo - JP 1', country: 'JP', city: 'Tokyo', status: 'online', protocol: 'vless_reality',
    capacity: 100, current_load: 10, ip_address: '198.51.100.7', latency_ms: 120,
    flag: '🇯🇵', load_percent: 10, protocols: ['vless_reality'],
  },
  ovpn: {
    id: 22, name: 'Hong Kong - HK 1', country: 'HK', city: 'Hong Kong', status: 'online', protocol: 'openvpn',
    capacity: 100, current_load: 10, ip_address: '198.51.100.9', latency_ms: 40,
    flag: '🇭🇰', load_percent: 10, protocols: ['openvpn'],
  },
};

export const PROFILE = 'client\ndev tun\nremote 198.51.100.9 1194\n';
export const CURRENT_ADDRESS = '203.0.113.50';

export function vlessConfig(server = '198.51.100.7') {
  return {
    log: { level: 'warn' },
    experimental: { clash_api: { external_controller: '127.0.0.1:9090' } },
    outbounds: [{ type: 'vless', tag: 'proxy', server, server_port: 443, uuid: 'u-1' }],
  };
}

// Records as the native side answers them.
export const sb = (state, extra = {}) => ({
  state, server_ip: '198.51.100.7', protocol: 'vless_reality',
  connected_since: state === 'connected' ? 1700000000 : null, error_message: null, vpn_mode: 'tun', ...extra,
});
export const ovpn = (state, extra = {}) => ({
  state, assigned_ip: state === 'Connected' ? '10.8.0.6' : '', remote_ip: '198.51.100.9',
  traffic: { bytes_sent: 0, bytes_received: 0 }, connected_since: null, error_message: null, ...extra,
});
export const traffic = (up, down, totalUp, totalDown) => ({
  upload_speed: up, download_speed: down, total_upload: totalUp, total_download: totalDown,
  upload_display: '', download_display: '',
});

export function signedIn(server, settings = {}) {
  return {
    talvex_state: JSON.stringify({
      token: 'tok-123',
      user: { nickname: 'Ana', email: 'ana@example.test', is_admin: false },
      selectedServer: server,
      settings: { vpnMode: 'proxy', routingMode: 'rule', ...settings },
    }),
  };
}

function toastRecorder() {
  window.__toasts = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.nodeType === 1 && n.classList.contains('toast')) {
          const kind = [...n.classList].find((c) => c.startsWith('toast-'))?.slice(6);
          window.__toasts.push(`${kind}|${n.querySelector('.toast-message')?.textContent ?? n.textContent}`);
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });
  window.__confirmAnswer = true;
  window.__confirms = [];
  window.confirm = (t) => {
    window.__confirms.push(t);
    return window.__confirmAnswer;
  };
  // Gates: a native answer that waits until the test releases it.
  window.__gates = {};
  window.__gate = (cmd) => {
    let release;
    let refuse;
    const promise = new Promise((a, b) => { release = a; refuse = b; });
    window.__gates[cmd] = { release, refuse };
    window.__fakeNative.answer(cmd, { fn: () => promise });
  };
}

// The backend's answers for the configuration, the sessions and the
// server-status address source.
export function scriptBackend(backend, { configServer = '198.51.100.7', configDelayMs = 0, statusIp = CURRENT_ADDRESS } = {}) {
  backend.script({
    method: 'GET', path: `${API}/vpn/servers/${SERVERS.vless.id}/config`, delayMs: configDelayMs,
    body: { code: 0, message: 'success', data: { protocol: 'vless_reality', config: vlessConfig(configServer), user_uuid: 'uuid-7' } },
  });
  backend.script({
    method: 'GET', path: `${API}/vpn/servers/${SERVERS.ovpn.id}/config`, delayMs: configDelayMs,
    body: PROFILE, headers: { 'Content-Type': 'application/x-openvpn-profile' },
  });
  backend.script({ method: 'POST', path: `${API}/vpn/connect`, body: { code: 0, message: 'success', data: { session_id: 'S1' } } });
  backend.script({ method: 'POST', path: `${API}/vpn/disconnect`, body: { code: 0, message: 'success', data: null } });
  // The proxy core's control interface, timed as the latency figure.
  backend.script({ method: 'GET', path: '/proxy-control/proxies/proxy', body: { name: 'proxy' } });
  if (statusIp) {
    backend.script({ method: 'GET', path: `${API}/servers/status`, body: { code: 0, data: [{ status: 'online', ip: statusIp }] } });
  }
}

// Opens the emulated desktop signed in with a selected server, fake timers on.
export async function openSignedIn(ctx, { server = SERVERS.vless, settings, answers = {}, desktop = true, backend = {} } = {}) {
  scriptBackend(ctx.run.backend, backend);
  const r = await ctx.open({
    desktop,
    clock: true,
    storage: signedIn(server, settings),
    native: { answers },
    beforeGoto: async (page) => {
      // Time stands still unless the test moves it.
      await page.clock.pauseAt(Date.now() + 1000);
      await page.addInitScript(toastRecorder);
    },
  });
  const { page } = r;
  const api = {
    ...r,
    answer: (cmd, a) => page.evaluate(([c, x]) => window.__fakeNative.answer(c, x), [cmd, a]),
    gate: (cmd) => page.evaluate((c) => window.__gate(c), cmd),
    release: (cmd, value) => page.evaluate(([c, v]) => window.__gates[c].release(v), [cmd, value]),
    calls: async (cmd) => (await page.evaluate(() => window.__fakeNative.calls)).filter((c) => !cmd || c.cmd === cmd),
    count: async (cmd) => (await api.calls(cmd)).length,
    toasts: () => page.evaluate(() => window.__toasts.slice()),
    orb: () => page.evaluate(() => document.getElementById('vpn-orb').className.replace('vpn-orb', '').trim()),
    text: (id) => page.evaluate((i) => document.getElementById(i)?.textContent, id),
    shown: (id) => page.evaluate((i) => getComputedStyle(document.getElementById(i)).display !== 'none', id),
    clickOrb: () => page.evaluate(() => document.getElementById('vpn-orb').click()),
    click: (id) => page.evaluate((i) => document.getElementById(i).click(), id),
    until: (fn, arg, what = 'condition', timeout = 8000) => until(page, fn, arg, what, timeout),
    // Waits until the page has made n calls of cmd, and their answers landed.
    untilCalled: async (cmd, n = 1) => {
      await until(page, ([c, k]) => window.__fakeNative.calls.filter((x) => x.cmd === c).length >= k, [cmd, n], `${n} × ${cmd}`);
      await settle(page);
    },
    untilOrb: (word, timeout) => until(page, (w) => document.getElementById('vpn-orb').classList.contains(w), word, `orb ${word}`, timeout),
    advance: async (ms) => {
      await page.clock.runFor(ms);
      await settle(page);
    },
    settle: (rounds) => settle(page, rounds),
    posts: (path) => ctx.run.backend.requests({ method: 'POST', path: `${API}${path}` }),
    gets: (path) => ctx.run.backend.requests({ method: 'GET', path: `${API}${path}` }),
  };
  return api;
}

export async function until(page, fn, arg, what = 'condition', timeout = 8000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Lets bridge answers and the backend (both real time) land.
export async function settle(page, rounds = 6) {
  for (let i = 0; i < rounds; i++) {
    await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    await new Promise((r) => setTimeout(r, 20));
  }
}
