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

  // Posts 1,000 get_system_info calls at once: window[`${key}Answered`]
  // counts their answers, window[`${key}Done`] then holds their host names.
  const postThousand = (key) => app.execute(`
    const h = window.webkit.messageHandlers.velmora;
    window.${key}Answered = 0;
    Promise.all(Array.from({length: 1000}, () => h.postMessage({cmd: 'get_system_info', args: {}})
      .then((e) => { window.${key}Answered += 1; return JSON.parse(e).value?.hostname; })))
      .then((all) => { window.${key}Done = all; });`);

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
    // A stand-in that takes a while and names its run. Each run notes its
    // start and, once its name is out, its end: a run ended at the bound never
    // notes its end.
    const runs = path.join(app.dir, 'hostname.runs');
    hostname(`echo "start $$" >> '${runs}'\nsleep 1\necho "slow-box-$$"\necho "end $$" >> '${runs}'`);
    const posting = Date.now();
    await postThousand('many');
    // While they run, a command of the UI thread and WebDriver answer (the
    // count of answers is read as soon as the command's answer is in).
    const sent = Date.now();
    const posted = sent - posting;
    const [ui, answered, ready] = await app.executeAsync(`
      const h = window.webkit.messageHandlers.velmora;
      const e = JSON.parse(await h.postMessage({cmd: 'open_url', args: {url: 'not a link'}}));
      return [e, window.manyAnswered, document.documentElement.dataset.ready];`);
    assert.deepEqual(ui, { ok: true, value: null });
    assert.equal(ready, '1');
    assert.equal(await app.title(), 'Velmora Pro');
    const took = Date.now() - sent;
    assert.ok(answered < 1000, 'the 1,000 calls were all answered before the window was asked');
    assert.ok(took < 10000, `the window took ${took} ms to answer with ${1000 - answered} calls in flight`);
    const names = await app.waitFor('return window.manyDone', 180000);
    const lines = fs.readFileSync(runs, 'utf8').trim().split('\n');
    const started = new Set(lines.filter((l) => l.startsWith('start ')).map((l) => l.slice(6)));
    const ended = new Set(lines.filter((l) => l.startsWith('end ')).map((l) => l.slice(4)));
    const unknown = names.filter((n) => n === 'unknown').length;
    console.log(`1,000 calls of a 1 s hostname: posted in ${posted} ms; the window answered in ${took} ms `
      + `with ${1000 - answered} in flight; all answered ${Date.now() - posting} ms after the first; `
      + `${started.size} runs, ${started.size - ended.size} ended at the bound; ${unknown} answered "unknown"`);
    assert.equal(names.length, 1000);
    // Calls in flight together share a run instead of forking one each.
    assert.ok(started.size >= 1 && started.size <= 100, `${started.size} runs for 1,000 calls`);
    // Each answer is the name of a run that ended in time, or "unknown" (a
    // busy machine may hold a run past the bound).
    const named = names.filter((n) => n !== 'unknown');
    const wrong = named.filter((n) => !(n?.startsWith('slow-box-') && ended.has(n.slice(9))));
    assert.deepEqual([...new Set(wrong)], [], 'answers that are no run\'s name');
    assert.ok(named.length > 0, 'no call got the host name');
  });

  test('1,000 calls waiting on a hung hostname hold no thread', async () => {
    hostname('exec sleep 600');
    const pid = app.pid();
    const threads = () => Number(/^Threads:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    const before = threads();
    await postThousand('wait');
    // Once the window has taken the 1,000 calls in (a command of the UI
    // thread answers after them), a task command answers at once.
    const [ui, env, took, answeredThen] = await app.executeAsync(`
      const h = window.webkit.messageHandlers.velmora;
      const ui = JSON.parse(await h.postMessage({cmd: 'open_url', args: {url: 'not a link'}}));
      const t0 = performance.now();
      const e = JSON.parse(await h.postMessage({cmd: 'singbox_binary_path', args: {}}));
      return [ui, e, performance.now() - t0, window.waitAnswered];`);
    const during = threads();
    console.log(`1,000 calls on a hung hostname: singbox_binary_path answered in ${took.toFixed(1)} ms; `
      + `threads ${before} before, ${during} while they waited`);
    assert.deepEqual(ui, { ok: true, value: null });
    assert.equal(env.ok, true, JSON.stringify(env));
    assert.equal(answeredThen, 0, 'calls on the hung run answered before its bound');
    assert.ok(took < 500, `singbox_binary_path took ${took} ms with 1,000 calls waiting`);
    assert.ok(during <= before + 16, `the app went from ${before} to ${during} threads`);
    const names = await app.waitFor('return window.waitDone', BOUND_MS + 60000);
    assert.equal(names.length, 1000);
    assert.deepEqual([...new Set(names)], ['unknown']);
  });
});
