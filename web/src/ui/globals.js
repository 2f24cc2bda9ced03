// Functions that the tray and the markup call by name live on the global
// object (and one data object, the exchange rates). Each area publishes its
// own through this registry; no module calls an area's global itself.
const owners = new Map();

export function publishGlobals(area, functions) {
  for (const [name, fn] of Object.entries(functions)) {
    const prev = owners.get(name);
    if (prev && prev !== area && prev !== 'placeholder') {
      console.warn(`[Shell] global ${name} of ${prev} replaced by ${area}`);
    }
    owners.set(name, area);
    window[name] = fn;
  }
}

// A global whose area has not published it yet: calling it does nothing.
export function publishPlaceholders(names) {
  for (const name of names) {
    if (owners.has(name)) continue;
    owners.set(name, 'placeholder');
    window[name] = () => undefined;
  }
}

export function globalOwner(name) {
  return owners.get(name);
}
