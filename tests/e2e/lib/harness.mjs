// Drives the real app window through WebKitWebDriver (Debian webkit2gtk-driver).
// Reusable by every area: pack your own fixture page into a test app and hand
// its path to launchApp(). See tests/e2e/README.md.
//
// Needs a display and a session bus (scripts/with-display.sh provides both).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function repoRoot() {
  return process.env.VELMORA_SOURCE_DIR || path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A folder of PATH shims: each outside program the app may run is replaced by
// a script that appends one JSON line {name, argv} to `calls.log` and exits 0.
// Tests must never reach the real pkill or gsettings.
export function makeShims(dir, names = ['pkill', 'gsettings', 'kwriteconfig5', 'kreadconfig5', 'resolvectl',
  'nscd', 'xdg-open', 'hostname', 'sudo', 'wg-quick']) {
  const bin = path.join(dir, 'shims');
  fs.mkdirSync(bin, { recursive: true });
  const log = path.join(dir, 'calls.log');
  for (const name of names) {
    const script = `#!/bin/sh
/usr/bin/node -e 'require("fs").appendFileSync(process.argv[1], JSON.stringify({name: process.argv[2], argv: process.argv.slice(3)}) + "\\n")' '${log}' '${name}' "$@"
`;
    fs.writeFileSync(path.join(bin, name), script, { mode: 0o755 });
  }
  return { bin, log, calls: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []) };
}

// Ends a child process: SIGTERM, then SIGKILL after `graceMs`; resolves when
// it is gone (never waits longer than graceMs + 5 s).
export async function stopChild(child, graceMs = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  let kill;
  let bound;
  const gone = new Promise((r) => {
    child.once('exit', r);
    kill = setTimeout(() => child.kill('SIGKILL'), graceMs);
    bound = setTimeout(r, graceMs + 5000);
  });
  child.kill('SIGTERM');
  await gone;
  clearTimeout(kill);
  clearTimeout(bound);
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// `pid` and every process below it, parents first.
export function processTree(pid) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch { /* gone meanwhile */ }
  }
  const out = [];
  const walk = (p) => { out.push(p); for (const c of children.get(p) || []) walk(c); };
  if (alive(pid)) walk(pid);
  return out;
}

// Where a running process is: its command line, and per thread its name,
// state and kernel wait channel, then the threads' stacks as gdb sees them.
export function describeProcess(pid, { backtraces = true } = {}) {
  const read = (f) => { try { return fs.readFileSync(f, 'utf8'); } catch { return ''; } };
  const lines = [`process ${pid}: ${read(`/proc/${pid}/cmdline`).split('\0').join(' ').trim()}`];
  let tids = [];
  try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { return `${lines[0]} (gone)`; }
  for (const tid of tids) {
    const stat = read(`/proc/${pid}/task/${tid}/stat`);
    const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
    lines.push(`  thread ${tid} ${comm}: state ${state}, wchan ${read(`/proc/${pid}/task/${tid}/wchan`) || '?'}`);
  }
  if (!backtraces) return lines.join('\n');
  const gdb = spawnSync('gdb', ['-batch', '-nx', '-p', String(pid), '-ex', 'thread apply all bt 30'],
    { encoding: 'utf8', timeout: 60000, killSignal: 'SIGKILL' });
  if (gdb.stdout) lines.push(gdb.stdout.split('\n').filter((l) => /^(Thread|#)/.test(l)).join('\n'));
  return lines.join('\n');
}

// Who owns `name` on the session bus of `env`: "pid N", "nobody" or the error.
function busNameOwner(name, env) {
  const call = (...a) => spawnSync('gdbus', ['call', '--session', '-d', 'org.freedesktop.DBus', '-o',
    '/org/freedesktop/DBus', '-m', ...a], { env, encoding: 'utf8', timeout: 10000 });
  const owner = call('org.freedesktop.DBus.GetNameOwner', name);
  if (owner.status !== 0) return /NameHasNoOwner/.test(owner.stderr) ? 'nobody' : `unknown (${owner.stderr.trim()})`;
  const unique = /'([^']+)'/.exec(owner.stdout)?.[1];
  const pid = /uint32 (\d+)/.exec(call('org.freedesktop.DBus.GetConnectionUnixProcessID', unique).stdout)?.[1];
  return `${unique}, pid ${pid ?? '?'}`;
}

const tail = (text, n = 4000) => (text.length > n ? `…${text.slice(-n)}` : text);

// Launches `app` (with --automation) through a fresh WebKitWebDriver.
// Returns a session object; the app's stderr and exit status are captured by
// a small wrapper around the binary. `shimScripts` replaces shims before the
// start ({name: (bin, log) => script text}); an env value undefined unsets it.
export async function launchApp({ app, args = [], env = {}, timeoutMs = 30000, shimScripts = {} } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-e2e-'));
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  const shims = makeShims(dir);
  for (const [name, script] of Object.entries(shimScripts)) {
    fs.writeFileSync(path.join(shims.bin, name), script(shims.bin, shims.log), { mode: 0o755 });
  }
  const stderrFile = path.join(dir, 'app.stderr');
  const statusFile = path.join(dir, 'app.status');
  const pidFile = path.join(dir, 'app.pid');
  const wrapper = path.join(dir, 'app-wrapper.sh');
  // The app runs as the wrapper's child so that its pid is known; a signal to
  // the wrapper is passed on, and the status is written once the app is gone.
  fs.writeFileSync(wrapper, `#!/bin/sh
"${app}" "$@" 2>>"${stderrFile}" <&0 &
pid=$!
echo $pid > "${pidFile}"
trap 'kill -TERM $pid 2>/dev/null' TERM INT HUP
wait $pid
st=$?
while kill -0 $pid 2>/dev/null; do wait $pid; st=$?; done
echo $st > "${statusFile}"
`, { mode: 0o755 });

  const port = await freePort();
  const childEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    PATH: `${shims.bin}:${process.env.PATH}`,
    GTK_THEME: 'Adwaita',
    NO_AT_BRIDGE: '1',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    ...env,
  };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let driverLog = '';
  driver.stdout.on('data', (d) => { driverLog += d; });
  driver.stderr.on('data', (d) => { driverLog += d; });
  const base = `http://127.0.0.1:${port}`;

  const wd = async (method, p, body, ms = 20000, also = null) => {
    const timeout = AbortSignal.timeout(ms);
    const r = await fetch(base + p, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: also ? AbortSignal.any([timeout, also]) : timeout,
    });
    const j = await r.json();
    // WebDriver errors come with an HTTP error status; a script's own value
    // may well hold an `error` key (the bridge's envelopes do).
    if (!r.ok) throw new Error(`${method} ${p}: ${j.value?.error}: ${j.value?.message}`);
    return j.value;
  };

  for (let i = 0; ; ++i) {
    try {
      await wd('GET', '/status', undefined, 1000);
      break;
    } catch (e) {
      if (i > 100) {
        await stopChild(driver);
        throw new Error(`WebKitWebDriver did not start: ${driverLog}`);
      }
      await sleep(100);
    }
  }
  const appPid = () => {
    const t = fs.existsSync(pidFile) ? fs.readFileSync(pidFile, 'utf8').trim() : '';
    return t ? Number(t) : null;
  };
  const appStatus = () => (fs.existsSync(statusFile) ? Number(fs.readFileSync(statusFile, 'utf8').trim()) : null);
  const appStderr = () => (fs.existsSync(stderrFile) ? fs.readFileSync(stderrFile, 'utf8') : '');
  // What the app did, for a launch or an ending that failed.
  const report = () => {
    const pid = appPid();
    const st = appStatus();
    const lines = [];
    if (pid === null) lines.push('the app was never started by WebKitWebDriver');
    else if (st !== null) lines.push(`the app (pid ${pid}) ended with status ${st}`);
    else {
      lines.push(`the app (pid ${pid}) is still running:`);
      // Backtraces of the app (also when a script started it); WebKit's
      // helpers and the scripts by state alone.
      const helper = (p) => { try { return /^(WebKit|node|python|sh|bash|dash)/.test(path.basename(fs.readlinkSync(`/proc/${p}/exe`))); } catch { return true; } };
      processTree(pid).forEach((p, i) => lines.push(describeProcess(p, { backtraces: i === 0 || !helper(p) })));
    }
    lines.push(`owner of com.talvex.desktop on the session bus: ${busNameOwner('com.talvex.desktop', childEnv)}`);
    lines.push(`the app's standard error:\n${tail(appStderr()) || '(empty)'}`);
    lines.push(`WebKitWebDriver's output:\n${tail(driverLog) || '(empty)'}`);
    return lines.join('\n');
  };
  // Every process of this launch is ended, within seconds.
  const killApp = async () => {
    const pid = appPid();
    if (pid === null) return;
    const tree = processTree(pid);
    for (const p of tree.reverse()) { try { process.kill(p, 'SIGKILL'); } catch { /* gone */ } }
    for (let i = 0; i < 50 && appStatus() === null && alive(pid); ++i) await sleep(100);
  };
  const teardown = async () => {
    await killApp();
    await stopChild(driver);
  };

  // WebKitWebDriver waits for an app that has already ended as for a slow
  // one (a second instance on this bus ends at once): stop waiting then.
  const ended = new AbortController();
  const watch = setInterval(() => {
    if (appStatus() !== null) ended.abort(new Error('the app ended before its session came up'));
  }, 200);
  let created;
  try {
    created = await wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation', ...args] } } },
    }, timeoutMs, ended.signal);
  } catch (e) {
    const what = report();
    await teardown();
    throw new Error(`the app's WebDriver session did not come up (${e.message})\n${what}`);
  } finally {
    clearInterval(watch);
  }
  const sid = created.sessionId;
  const s = (p) => `/session/${sid}${p}`;

  const session = {
    dir, home, shims, driver, sid,
    wd,
    stderr: appStderr,
    status: appStatus,
    pid: appPid,
    report,
    async waitStatus(ms = 15000) {
      for (let t = 0; t < ms; t += 100) {
        const st = session.status();
        if (st !== null) return st;
        await sleep(100);
      }
      return null;
    },
    execute: (script, ...a) => wd('POST', s('/execute/sync'), { script, args: a }),
    // `script` is an async function body; its resolved value comes back.
    executeAsync: (script, ...a) => wd('POST', s('/execute/async'), {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(async () => { ${script} }).then(done, (e) => done({ thrown: String(e) }));`,
      args: a,
    }),
    // One bridge call, exactly as the page makes it; answers the envelope.
    invoke: (cmd, args = {}) => session.post({ cmd, args }),
    // Posts any value as the message. The reply is an envelope's JSON text,
    // or the envelope itself where a large answer's long texts came apart.
    post: (message) => session.executeAsync(
      'const r = await window.webkit.messageHandlers.velmora.postMessage(arguments[0]);'
      + ' return typeof r === "string" ? JSON.parse(r) : r;', message),
    title: () => wd('GET', s('/title')),
    url: () => wd('GET', s('/url')),
    find: async (css) => {
      const v = await wd('POST', s('/element'), { using: 'css selector', value: css });
      return Object.values(v)[0];
    },
    click: async (css) => wd('POST', s(`/element/${await session.find(css)}/click`), {}),
    text: async (css) => wd('GET', s(`/element/${await session.find(css)}/text`)),
    actions: (actions) => wd('POST', s('/actions'), { actions }),
    async waitFor(script, ms = 10000) {
      for (let t = 0; t < ms; t += 100) {
        const v = await session.execute(script);
        if (v) return v;
        await sleep(100);
      }
      throw new Error(`timed out waiting for: ${script}`);
    },
    // The window as the X server shows it (ImageMagick's import). WebDriver's
    // own screenshot command never answers for this view under Xvfb.
    async screenshot(file, name = 'Velmora Pro') {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      const [id] = visibleWindows(name);
      const r = spawnSync('import', ['-window', id || 'root', file], { encoding: 'utf8', timeout: 20000 });
      if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
      return file;
    },
    // Ends the session: WebKitWebDriver closes the view, which quits the app
    // through its normal exit path (exit code 0).
    async quit() {
      try {
        await wd('DELETE', s(''), undefined, 20000);
        return true;
      } catch (e) {
        return false;  // the app may be gone already
      }
    },
    // Ends the session and waits for the app's own exit; an app that has not
    // ended by then is killed with everything it started, and the test fails
    // with what it was doing (the next launch on this bus would only find it).
    async close() {
      const quitted = await session.quit();
      const st = await session.waitStatus(quitted ? 20000 : 5000);
      let what = null;
      if (st === null) what = report();
      await teardown();
      if (what) throw new Error(`the app did not end after the session was closed\n${what}`);
    },
    driverLog: () => driverLog,
  };
  return session;
}

// Windows named `name` that are mapped (visible), as xdotool sees them.
export function visibleWindows(name) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`], { encoding: 'utf8' });
  return r.stdout.trim().split('\n').filter(Boolean);
}

// Window geometry {x, y, width, height} of an X window id.
export function windowGeometry(id) {
  const r = spawnSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  const g = {};
  for (const line of r.stdout.split('\n')) {
    const [k, v] = line.split('=');
    if (v !== undefined) g[k.toLowerCase()] = Number(v);
  }
  return g;
}

// Runs a long-lived X client and waits until `ready()` holds. Returns a stop
// function.
async function startXClient(cmd, args, ready) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  for (let i = 0; !ready(); ++i) {
    if (child.exitCode !== null || i > 100) {
      await stopChild(child);
      throw new Error(`${cmd} did not start: ${log}`);
    }
    await sleep(100);
  }
  return () => stopChild(child);
}

// Starts openbox on the current display and waits until it manages windows
// (it owns _NET_SUPPORTING_WM_CHECK). Returns a stop function.
export function startWindowManager() {
  return startXClient('openbox', ['--sm-disable'], () => /window id #/.test(
    spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).stdout));
}

// Starts xcompmgr and waits until the screen composites (`probe` is the
// x_probe helper). Returns a stop function.
export function startCompositor(probe) {
  return startXClient('xcompmgr', [], () => spawnSync(probe, ['composited']).status === 0);
}

// _GTK_FRAME_EXTENTS of an X window ({left, right, top, bottom}), or null.
export function frameExtents(id) {
  const r = spawnSync('xprop', ['-id', id, '_GTK_FRAME_EXTENTS'], { encoding: 'utf8' });
  const m = /=\s*(\d+), (\d+), (\d+), (\d+)/.exec(r.stdout);
  return m ? { left: +m[1], right: +m[2], top: +m[3], bottom: +m[4] } : null;
}

// Colour depth of an X window (32 for one with an alpha channel).
export function windowDepth(id) {
  const r = spawnSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  return Number(/Depth: (\d+)/.exec(r.stdout)?.[1]);
}

// The whole screen as the X server shows it, composited: {pixel(x, y) -> [r, g, b]}.
export function grabScreen(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const r = spawnSync('import', ['-window', 'root', file], { encoding: 'utf8', timeout: 20000 });
  if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
  return {
    file,
    pixel(x, y) {
      const t = spawnSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
      const m = /\((\d+),(\d+),(\d+)/.exec(t.stdout);
      if (!m) throw new Error(`no pixel at ${x},${y}: ${t.stdout}${t.stderr}`);
      return [+m[1], +m[2], +m[3]];
    },
  };
}

// Runs xdotool with the given arguments; its output.
export function xdotool(...args) {
  const r = spawnSync('xdotool', args.map(String), { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// The largest visible window named `name` (GTK tooltips carry the title too).
export function mainWindow(name) {
  let best = null;
  for (const id of visibleWindows(name)) {
    const g = windowGeometry(id);
    if (!best || g.width * g.height > best.width * best.height) best = { id, ...g };
  }
  return best;
}

// Runs `app` directly (no driver), waiting for it to end.
export function runAppDirect(app, { args = [], env = {}, timeoutMs = 30000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-e2e-'));
  const shims = makeShims(dir);
  const r = spawnSync(app, args, {
    env: { ...process.env, HOME: dir, PATH: `${shims.bin}:${process.env.PATH}`, GTK_THEME: 'Adwaita', ...env },
    encoding: 'utf8', timeout: timeoutMs, stdio: ['ignore', 'pipe', 'pipe'],
  });
  return { status: r.status, signal: r.signal, stdout: r.stdout, stderr: r.stderr, shims, dir };
}
