// The app as shipped (over the page built for loopback) in the real window
// against a real gRPC server (the grpcio fake daemon, default server
// options): tunnel set-ups that take 35 s and 100 s, a daemon killed or
// frozen during a call, and the app at rest after long calls. The cases run side by side, each app on a session bus of its
// own (the app keeps one instance per bus).
//
// Needs a display and a session bus (scripts/with-display.sh).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { it } from 'node:test';
import { launchApp } from '../lib/harness.mjs';
import { startDaemon } from '../road/daemon.mjs';

const APP = process.env.VELMORA_ROAD_APP;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const RESTING_RUNS = Number(process.env.VELMORA_RESTING_RUNS || 2);
const REST_MS = 60000;

// A session bus of its own; answers its address and a stop function.
function privateBus() {
  const r = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`dbus-daemon: ${r.stderr}`);
  const [address, pid] = r.stdout.trim().split('\n');
  return { address, stop: () => { try { process.kill(Number(pid), 'SIGTERM'); } catch { /* gone */ } } };
}

// One app over one daemon; `calls` start bridge calls that may outlast
// WebDriver's script time-out (their answers are kept on the page's window).
async function appWith(daemon) {
  const bus = privateBus();
  const app = await launchApp({ app: APP, env: { VPN_DAEMON_SOCKET: daemon.socket, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  await app.waitFor('return document.readyState === "complete" && !!window.webkit?.messageHandlers?.velmora', 30000);
  await app.execute('window.__calls = {};');
  let n = 0;
  return {
    app,
    // Starts a call; answers a handle whose `done()` waits for {took, at, ok,
    // value | error} (`at`: the clock time of the answer in the page).
    start(cmd, args = {}) {
      const key = `c${n++}`;
      const started = app.execute(`const key = arguments[0]; const t0 = performance.now();
        window.webkit.messageHandlers.velmora.postMessage({cmd: arguments[1], args: arguments[2]})
          .then((text) => { window.__calls[key] = {took: performance.now() - t0, at: Date.now(), ...JSON.parse(text)}; },
                (e) => { window.__calls[key] = {took: performance.now() - t0, at: Date.now(), thrown: String(e)}; });
        return true;`, key, cmd, args);
      return {
        async done(ms = 150000) {
          await started;
          return app.waitFor(`return window.__calls[${JSON.stringify(key)}] || null;`, ms);
        },
      };
    },
    // The app's process is alive and its bridge answers.
    async alive() {
      assert.equal(app.status(), null, `the app ended: ${app.stderr().slice(-2000)}`);
      const r = await this.start('vpn_list_servers').done(10000);
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.ok(r.took < 2000, `answered after ${r.took} ms`);
    },
    async close() {
      await app.close();
      bus.stop();
    },
  };
}

// Runs `body(app, daemon)` on an app over a daemon of its own, then leaves
// the app at rest for a minute: it must still be alive and answer.
async function scenario(script, options, body) {
  const daemon = await startDaemon(script, options);
  const a = await appWith(daemon);
  try {
    await body(a, daemon);
    await sleep(REST_MS);
    await a.alive();
  } finally {
    await a.close();
    await daemon.stop();
  }
}

// Long tunnel set-ups succeed on a real gRPC server.
function longConnects() {
  return scenario({
    GetStatus: [{ reply: { state: 3, serverId: 'edge-hk-1' } }],
    ConnectTunnel: [{ delay_ms: 35000, reply: { success: true } }, { delay_ms: 100000, reply: { success: true } }],
  }, {}, async (a) => {
    const short = a.start('vpn_connect', { serverId: 'edge-hk-1' });
    await sleep(500);
    const long = a.start('vpn_connect', { serverId: 'edge-hk-1' });
    await sleep(10000);
    await a.alive();  // other commands answer meanwhile
    for (const [call, lower] of [[short, 35000], [long, 100000]]) {
      const r = await call.done();
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.equal(r.value.state, 'connected');
      assert.ok(r.took >= lower - 500 && r.took < lower + 15000, `answered after ${r.took} ms`);
    }
  });
}

// A daemon killed during a call fails it at once; a frozen one within 20 s
// (15 s without a frame, then 5 s for a fresh connection's SETTINGS), while
// the app answers other commands.
function deadAndFrozen() {
  return scenario({
    GetStatus: [{ reply: { state: 1 } }],
    ConnectTunnel: [{ delay_ms: 100000, reply: { success: true } }],
  }, {}, async (a, daemon) => {
    const arrived = async () => {
      for (let i = 0; i < 200 && daemon.calls('ConnectTunnel').length === 0; ++i) await sleep(50);
      assert.equal(daemon.calls('ConnectTunnel').length, 1);
    };
    daemon.mark();
    const killed = a.start('vpn_connect', { serverId: 'edge-hk-1' });
    await arrived();
    await sleep(1000);
    const t0 = Date.now();
    daemon.signal('SIGKILL');
    const k = await killed.done();
    assert.equal(k.ok, false);
    assert.match(k.error, /^gRPC Connect failed: status: Unknown, message: "transport error"/);
    assert.ok(k.at - t0 < 1000, `failed ${k.at - t0} ms after the kill`);

    await daemon.restart();
    daemon.mark();
    const frozen = a.start('vpn_connect', { serverId: 'edge-hk-1' });
    await arrived();
    const t1 = Date.now();
    daemon.signal('SIGSTOP');
    await sleep(2000);
    await a.alive();
    const st = await a.start('vpn_status').done(20000);
    assert.equal(st.ok, false);
    assert.equal(st.error, 'gRPC GetStatus failed: status: Unavailable, message: "daemon sent no HTTP/2 '
      + 'settings within 5000 ms", details: [], metadata: MetadataMap { headers: {} }');
    const f = await frozen.done();
    const after = f.at - t1;
    assert.equal(f.ok, false);
    assert.equal(f.error, 'gRPC Connect failed: status: Unavailable, message: "daemon stopped answering: '
      + 'a new connection got no HTTP/2 settings within 5000 ms", details: [], metadata: MetadataMap { headers: {} }');
    assert.ok(after >= 14000 && after < 23000, `failed ${after} ms after the stop`);
    daemon.signal('SIGCONT');
    const back = await a.start('vpn_status').done(20000);
    assert.equal(back.ok, true, JSON.stringify(back));
  });
}

// The sequence after which the app once died at rest: a reply dripped in over
// about 38 s, a reply of two messages, a stream reset before its headers;
// then a minute at rest.
function resting() {
  const head = { headers: [[':status', '200'], ['content-type', 'application/grpc']] };
  const ok = { trailers: [['grpc-status', '0']] };
  const status = [head, { message_hex: '0801' }, { message_hex: '0803' }, ok];
  return scenario({
    connections: [{ actions: status }],
    methods: {
      GetStatus: [{ actions: status }],
      ConnectTunnel: [{ actions: [head, { data_hex: '00' }, { pause_ms: 12000 }, { data_hex: '00000007' },
        { pause_ms: 13000 }, { data_hex: '1205' }, { pause_ms: 13000 }, { data_hex: '70617373' }, { data_hex: '21' }, ok] }],
      DisconnectTunnel: [{ actions: [{ rst: 2 }] }],
    },
  }, { raw: true }, async (a) => {
    const slow = await a.start('vpn_connect', { serverId: 'edge-sg-1' }).done();
    assert.equal(slow.ok, false);
    assert.equal(slow.error, 'pass!');
    assert.ok(slow.took >= 37000, `answered after ${slow.took} ms`);
    const two = await a.start('vpn_status').done(20000);
    assert.equal(two.ok, true, JSON.stringify(two));
    const reset = await a.start('vpn_disconnect').done(20000);
    assert.match(reset.error, /^gRPC Disconnect failed: status: Internal, message: "h2 protocol error: stream reset by the peer \(INTERNAL_ERROR\)"/);
  });
}

it('long set-ups, a killed and a frozen daemon, and the app at rest after long calls', { timeout: 600000 }, async () => {
  // Started a little apart: five web views starting at once on a busy
  // machine can keep each other past the driver's time-outs.
  const runs = [longConnects()];
  await sleep(15000);
  runs.push(deadAndFrozen());
  for (let i = 0; i < RESTING_RUNS; ++i) {
    await sleep(15000);
    runs.push(resting());
  }
  const results = await Promise.allSettled(runs);
  const failed = results.filter((r) => r.status === 'rejected');
  assert.deepEqual(failed.map((r) => String(r.reason?.stack || r.reason)), []);
});
