// The typing flag that rides on every presence heartbeat: the first key of a
// burst raises it and sends at once; 3 s after the last key it drops and
// sends again.
export const TYPING_IDLE_MS = 3000;

export function typingTracker(send) {
  let typing = false;
  let timer = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    get typing() { return typing; },
    keyPressed() {
      if (!typing) {
        typing = true;
        send();
      }
      cancel();
      timer = setTimeout(() => {
        timer = null;
        typing = false;
        send();
      }, TYPING_IDLE_MS);
    },
    // Drops the flag without sending (the caller sends its own heartbeat).
    clear() {
      typing = false;
      cancel();
    },
  };
}
