// Everything the page writes to the console, as the text a reader would see
// (objects and errors inspected, not "[object Object]"), for tests that check
// what must never reach it. Every console method is caught, not only log.
import { format } from 'node:util';
import { vi } from 'vitest';

const METHODS = ['log', 'info', 'warn', 'error', 'debug', 'trace', 'dir', 'table'];

// Lines "method: text", in order; the spies go with vi.restoreAllMocks().
export function captureConsole() {
  const lines = [];
  for (const k of METHODS) {
    vi.spyOn(console, k).mockImplementation((...a) => { lines.push(`${k}: ${format(...a)}`); });
  }
  return lines;
}

// The secrets that appear in `lines`, as they are or URI-encoded.
export function secretsIn(lines, secrets) {
  const text = lines.join('\n');
  return secrets.filter((s) => s && [s, encodeURIComponent(s)].some((form) => text.includes(form)));
}
