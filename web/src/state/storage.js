// The browser's storage, guarded: where it is missing, full or refused (a
// private window, a locked profile) a read gives null and a write or removal
// simply does not happen. Nothing kept there is needed to run.

export function readStored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// True when the value was kept.
export function writeStored(key, value) {
  try {
    localStorage.setItem(key, String(value));
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    // nothing to remove
  }
}
