// One action per click: a control that sends a changing request is inert
// until that request's answer is in. A second click, Enter or call with the
// same key while the first is in flight does nothing.

const flights = new Map();

export function isInFlight(key) {
  return flights.has(key);
}

// Runs fn once per key at a time; the given controls are disabled meanwhile
// and get their previous state back afterwards. Answers undefined when the
// key was already in flight.
export async function once(key, fn, controls = []) {
  if (flights.has(key)) return undefined;
  const held = controls.filter(Boolean).map((c) => [c, c.disabled]);
  const mine = { held };
  flights.set(key, mine);
  for (const [c] of held) c.disabled = true;
  try {
    return await fn();
  } finally {
    // A flight dropped by the account boundary gave its controls back then.
    if (flights.get(key) === mine) {
      flights.delete(key);
      for (const [c, was] of held) c.disabled = was;
    }
  }
}

// At the account boundary: every flight is forgotten and its controls usable
// again, so the next account is not blocked by the last one's requests.
export function dropFlights() {
  for (const { held } of flights.values()) for (const [c, was] of held) c.disabled = was;
  flights.clear();
}
