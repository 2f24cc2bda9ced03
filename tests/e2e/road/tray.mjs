// The tray host of the road: the fake StatusNotifierWatcher on the session
// bus, so the app exports its tray item, and clicks on its menu items.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot } from '../lib/harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);

// `env`: the watcher's environment (another session bus, for example).
export async function startTray({ env = process.env } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-road-t-'));
  const log = path.join(dir, 'watcher.jsonl');
  const child = spawn('/usr/bin/python3', [path.join(repoRoot(), 'tests/fakes/tray/watcher.py'), log],
    { stdio: ['ignore', 'pipe', 'inherit'], env });
  const ready = await new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('READY')) resolve(true);
    });
    child.once('exit', () => resolve(false));
    setTimeout(() => resolve(false), 15000);
  });
  return {
    available: ready,
    registered: () => fs.existsSync(log) && fs.readFileSync(log, 'utf8').trim() !== '',
    // Whether the app registered its item within `ms`.
    async waitRegistered(ms = 15000) {
      const end = Date.now() + ms;
      while (!this.registered()) {
        if (Date.now() > end) return false;
        await new Promise((r) => setTimeout(r, 100));
      }
      return true;
    },
    click(label) {
      const r = spawnSync('/usr/bin/python3', [path.join(here, 'tray_click.py'), log, label], { encoding: 'utf8', timeout: 15000, env });
      if (r.status !== 0) throw new Error(`tray click ${label}: ${r.stderr}`);
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
