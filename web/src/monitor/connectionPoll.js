// The one repeating timer of the connection. Every start or stop opens a new
// epoch; a tick carries the epoch it was started in, so an answer that
// arrives after a stop or a restart can tell that it no longer counts.

let timer = null;
let epoch = 0;

export function startConnectionPoll(tick, periodMs) {
  stopConnectionPoll();
  const mine = ++epoch;
  timer = setInterval(() => {
    tick(mine);
  }, periodMs);
  return mine;
}

// Returns the new epoch, which a caller that goes on after an await can hold.
export function stopConnectionPoll() {
  if (timer !== null) clearInterval(timer);
  timer = null;
  return ++epoch;
}

export function currentPollEpoch() {
  return epoch;
}

export function isPollCurrent(e) {
  return e === epoch;
}

export function isPollRunning() {
  return timer !== null;
}
