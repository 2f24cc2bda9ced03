// Outside programs that commands run never hold the window: a `hostname` that
// hangs is ended at its bound, and calls sent meanwhile answer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchApp } from './lib/harness.mjs';

const APP = process.env.VELMORA_E2E_APP;
assert.ok(APP, 'VELMORA_E2E_APP must name the test app');
// How long a system command waits for one outside program.
const BOUND_MS = 2000;

// Not running: gone, or a zombie nobody has reaped yet.
function ended(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return true;
  }
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z';
  } catch {
    return true;
  }
}

describe('outside programs', { timeout: 300000 }, () => {
  let app;
  let pids;

  // Replaces the harness's `hostname` shim (first on the app's PATH).
  const hostname = (body) => fs.writeFileSync(path.join(app.shims.bin, 'hostname'), `#!/bin/sh\n${body}\n`, { mode: 0o755 });

  before(async () => {
    app = await launchApp({ app: APP });
    await app.waitFor('return document.documentElement.dataset.ready === "1"');
    pids = path.join(app.dir, 'hostname.pids');
  });

  after(async () => {
    if (app) await app.close();
  });

  test('a hung hostname answers "unknown" at its bound; the window answers meanwhile', async () => {
    // It prints a name, starts a child that holds its output, and never ends.
    hostname(`echo $$ >> '${pids}'\necho hung-box\nsleep 600 &\necho $! >> '${pids}'\nexec sleep 600`);
    // Sent right after it: a command of the UI thread and one of the workers
    // answer before it does, and so do WebDriver's own requests.
    const soon = await app.executeAsync(`
      const h = window.webkit.messageHandlers.velmora;
      const t0 = performance.now();
      window.hung = h.postMessage({cmd: 'get_system_info', args: {}})
        .then((e) => { window.hungDone = [JSON.parse(e), performance.now() - t0]; });
      const ui = JSON.parse(await h.postMessage({cmd: 'open_url', args: {url: 'not a link'}}));
      const task = JSON.parse(await h.postMessage({cmd: 'vpn_list_servers', args: {}}));
      return [ui, task.ok, window.hungDone ?? null];`);
    assert.deepEqual(soon[0], { ok: true, value: null });
    assert.equal(soon[1], true);
    assert.equal(soon[2], null, 'get_system_info answered before the calls sent after it');
    assert.equal(await app.title(), 'Velmora Pro');

    const [env, took] = await app.waitFor('return window.hungDone', BOUND_MS + 20000);
    assert.equal(env.ok, true, JSON.stringify(env));
    assert.equal(env.value.hostname, 'unknown');
    assert.equal(env.value.app_version, '1.4.2');
    assert.ok(took >= BOUND_MS - 100 && took < BOUND_MS + 15000, `get_system_info answered in ${took} ms`);
    console.log(`a hung hostname: get_system_info answered in ${Math.round(took)} ms`);
    // The program and its child are gone.
    const started = fs.readFileSync(pids, 'utf8').trim().split('\n').map(Number);
    assert.equal(started.length, 2);
    for (let i = 0; i < 50 && !started.every(ended); i += 1) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(started.filter((p) => !ended(p)), [], 'hostname or its child still runs');
  });

  test('1,000 calls in flight leave the window answering', async () => {
    // A stand-in that takes a while: the workers need seconds for all of them.
    // Each run notes its start and, once its name is out, its end: a run
    // ended at the bound never notes its end.
    const runs = path.join(app.dir, 'hostname.runs');
    hostname(`echo "start $$" >> '${runs}'\nsleep 1\necho slow-box\necho "end $$" >> '${runs}'`);
    const posting = Date.now();
    await app.execute(`
      const h = window.webkit.messageHandlers.velmora;
      window.manyAnswered = 0;
      window.many = Promise.all(Array.from({length: 1000}, () => h.postMessage({cmd: 'get_system_info', args: {}})
        .then((e) => { window.manyAnswered += 1; return JSON.parse(e).value?.hostname; })))
        .then((all) => { window.manyDone = all; });`);
    // While they run, WebDriver and a command of the UI thread answer.
    const sent = Date.now();
    const posted = sent - posting;
    assert.equal(await app.title(), 'Velmora Pro');
    assert.deepEqual(await app.invoke('open_url', { url: 'not a link' }), { ok: true, value: null });
    assert.equal(await app.execute('return document.documentElement.dataset.ready'), '1');
    const took = Date.now() - sent;
    const answered = await app.execute('return window.manyAnswered');
    assert.ok(answered < 1000, 'the 1,000 calls were all answered before the window was asked');
    assert.ok(took < 10000, `the window took ${took} ms to answer with ${1000 - answered} calls in flight`);
    const names = await app.waitFor('return window.manyDone', 180000);
    const count = (name) => names.filter((n) => n === name).length;
    const lines = fs.readFileSync(runs, 'utf8').trim().split('\n');
    const started = lines.filter((l) => l.startsWith('start ')).length;
    const cut = started - lines.filter((l) => l.startsWith('end ')).length;
    console.log(`1,000 calls of a 1 s hostname: posted in ${posted} ms; the window answered in ${took} ms `
      + `with ${1000 - answered} in flight; all answered ${Date.now() - posting} ms after the first; `
      + `${count('unknown')} answered "unknown", ${cut} runs ended at the bound`);
    assert.equal(names.length, 1000);
    assert.equal(started, 1000, 'every call ran the program once');
    assert.equal(count('slow-box') + count('unknown'), 1000, JSON.stringify([...new Set(names)]));
    // A run the bound ended answers "unknown"; so may one that printed its
    // name but had not yet exited. A machine this test saturates with
    // processes holds some runs past the bound, but most get their whole time.
    assert.ok(count('unknown') >= cut, `${cut} runs ended at the bound, ${count('unknown')} answered "unknown"`);
    assert.ok(count('unknown') <= 250, `${count('unknown')} of 1,000 runs of 1 s answered "unknown" at a bound of ${BOUND_MS} ms`);
  });
});
