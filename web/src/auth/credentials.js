// The account's e-mail and password, kept for the OpenVPN login. In the
// desktop window they live in the desktop's secret store (through the host),
// so they survive a restart; in a plain browser only in memory. Never in
// browser storage, never in a log line.
import { isDesktop, secretDelete, secretGet, secretSet } from '../native/index.js';

const KEY = 'account_credentials';
// The credentials held in memory (browser mode) and the queue of store operations.
const kept = {
  memory: null,
  queue: Promise.resolve(),
};

// Store operations run one after another in the order they were asked, so a
// sign-out right after a sign-in removes what the sign-in stored.
function serial(op) {
  const run = kept.queue.then(op, op);
  kept.queue = run.catch(() => {});
  return run;
}

function asRecord(v) {
  if (!v || typeof v !== 'object') return null;
  if (typeof v.email !== 'string' || typeof v.password !== 'string') return null;
  return { email: v.email, password: v.password };
}

export function saveCredentials(email, password) {
  const record = { email: String(email ?? ''), password: String(password ?? '') };
  if (!isDesktop()) {
    kept.memory = record;
    return Promise.resolve();
  }
  kept.memory = null;
  return serial(() => secretSet(KEY, JSON.stringify(record))).catch(() => {});
}

export function loadCredentials() {
  if (!isDesktop()) return Promise.resolve(kept.memory ? { ...kept.memory } : null);
  return serial(async () => {
    const text = await secretGet(KEY);
    if (typeof text !== 'string') return null;
    try {
      return asRecord(JSON.parse(text));
    } catch {
      return null;
    }
  }).catch(() => null);
}

export function clearCredentials() {
  kept.memory = null;
  if (!isDesktop()) return Promise.resolve();
  return serial(() => secretDelete(KEY)).catch(() => {});
}
