// Page-side call interface over the host's script-message bridge. Loaded on
// demand (dynamic import) so a plain browser never needs it.

function channel() {
  return window.webkit?.messageHandlers?.velmora;
}

// Resolves with the command's value or rejects with the bare error text the
// native side gave (callers match substrings of it).
export async function invoke(cmd, args = {}) {
  const handler = channel();
  if (!handler) throw 'Native bridge unavailable';
  // JSON round trip: undefined keys are dropped, null kept, as on the wire.
  const payload = { cmd, args: JSON.parse(JSON.stringify(args ?? {})) };
  let envelope;
  try {
    envelope = await handler.postMessage(payload);
  } catch (e) {
    throw typeof e === 'string' ? e : String(e?.message ?? e);
  }
  if (typeof envelope === 'string') {
    try { envelope = JSON.parse(envelope); } catch { /* judged below */ }
  }
  if (!envelope || typeof envelope !== 'object') throw 'No reply from native side';
  if (envelope.ok === true) return envelope.value ?? null;
  throw typeof envelope.error === 'string' ? envelope.error : String(envelope.error ?? 'Unknown native error');
}
