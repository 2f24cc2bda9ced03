// The one repeating timer of the connection. Every start or stop opens a new
// epoch; a tick carries the epoch it was started in, so an answer that
// arrives after a stop or a restart can tell that it no longer counts.

const pollState = {
  timer: null,
  epoch: 0,
};

export function startConnectionPoll(tick, periodMs) {
  stopConnectionPoll();
  const mine = ++pollState.epoch;
  pollState.timer = setInterval(() => {
    tick(mine);
  }, periodMs);
  return mine;
}

// Returns the new epoch, which a caller that goes on after an await can hold.
export function stopConnectionPoll() {
  if (pollState.timer !== null) clearInterval(pollState.timer);
  pollState.timer = null;
  return ++pollState.epoch;
}

export function currentPollEpoch() {
  return pollState.epoch;
}

export function isPollCurrent(e) {
  return e === pollState.epoch;
}

export function isPollRunning() {
  return pollState.timer !== null;
}
