// Large `native_http_request` answers through the app, each timed from the
// call until its envelope is parsed (as the page's native module does), with
// curl's time for the same URL taken just before it; then the UI process's
// memory right after the case and every 15 s after it (bench/large_app.cpp answers
// `open_url`).
const handler = window.webkit.messageHandlers.velmora;

async function call(cmd, args) {
  const reply = await handler.postMessage({ cmd, args });
  // A large answer comes parsed already when its long texts came apart.
  const envelope = typeof reply === 'string' ? JSON.parse(reply) : reply;
  if (!envelope.ok) throw new Error(`${cmd}: ${envelope.error}`);
  return envelope.value;
}
const ask = (url) => call('open_url', { url });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function measure() {
  const { cases, rounds, marks, request, requestUrl } = await ask('config');
  const out = [];
  if (request) {
    // A request of `request` body bytes: the UI thread's longest stretch
    // while each is sent (bench/request.sh).
    const body = 'a'.repeat(request);
    const input = { method: 'POST', url: requestUrl, body };
    await call('native_http_request', { input });  // warm-up
    await ask('mark');
    const times = [];
    const stretches = [];
    const runs = [];
    for (let r = 0; r < rounds; ++r) {
      const t = performance.now();
      await call('native_http_request', { input });
      times.push(performance.now() - t);
      await pause(300);
      const mark = await ask('mark');
      stretches.push(mark.ui_stretch_ms);
      runs.push(mark.ui_run_ms);
    }
    return { request, times, stretches, runs };
  }
  for (const { name, url } of cases) {
    const before = await ask('mark');
    await call('native_http_request', { input: { method: 'GET', url } });  // warm-up
    const bridge = [];
    const curl = [];
    let chars = 0;
    for (let r = 0; r < rounds; ++r) {
      curl.push(await ask(`curl ${url}`));
      const t = performance.now();
      const value = await call('native_http_request', { input: { method: 'GET', url } });
      bridge.push(performance.now() - t);
      chars = value.body.length;
      await pause(300);
    }
    const after = await ask('mark');
    const later = [];
    for (let i = 0; i < marks; ++i) {
      await pause(15000);
      later.push(await ask('mark'));
    }
    out.push({ name, chars, bridge, curl, before, after, later });
  }
  return out;
}

window.addEventListener('load', () => {
  setTimeout(async () => {
    let result;
    try {
      result = await measure();
    } catch (e) {
      result = { error: String(e) };
    }
    document.getElementById('state').textContent = 'done';
    await ask(`report ${JSON.stringify(result)}`);
  }, 500);
});
