// Times page -> native -> page round trips through whichever handler the
// host offers: the app's command bridge ("velmora") or the bare host's echo.
// WebKit's page clock steps in whole milliseconds, far coarser than one round
// trip, so calls are timed in rounds of 100 and a round's mean is one sample.
const handlers = window.webkit.messageHandlers;
const native = handlers.velmora;
const handler = native || handlers.echo;
const ROUND = 100;
const ROUNDS = 10;

async function rounds(message) {
  const means = [];
  for (let r = 0; r < ROUNDS; ++r) {
    const t = performance.now();
    for (let i = 0; i < ROUND; ++i) await handler.postMessage(message);
    means.push(((performance.now() - t) * 1000) / ROUND);
  }
  return means;
}

// In the bench app `flush_dns` (UI thread) and `singbox_binary_path` (task)
// have empty bodies; `get_system_info` is the real command (it runs the
// `hostname` program). The bare host echoes each message back.
const MESSAGES = {
  ui: { cmd: 'flush_dns', args: {} },
  task: { cmd: 'singbox_binary_path', args: {} },
  info: { cmd: 'get_system_info', args: {} },
  unknown: { cmd: 'no_such_command', args: {} },
};

async function measure() {
  await rounds(MESSAGES.ui);  // warm-up
  const result = {};
  for (const [name, message] of Object.entries(MESSAGES)) {
    if (native || name === 'ui') result[name] = await rounds(message);
  }
  return result;
}

window.addEventListener('load', () => {
  setTimeout(async () => {
    const result = await measure();
    document.getElementById('state').textContent = 'done';
    // The bench app's open_url prints its text and ends the app.
    if (native) await native.postMessage({ cmd: 'open_url', args: { url: JSON.stringify(result) } });
    else await handler.postMessage({ bench_report: result });
  }, 500);
});
