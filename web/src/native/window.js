// Operations on the page's own window (title bar), through the host's
// framework operations. Loaded on demand, desktop only.
import { invoke } from './core.js';

const LABEL = 'main';
const op = (name) => () => invoke(`plugin:window|${name}`, { label: LABEL });

export function getCurrentWindow() {
  return {
    label: LABEL,
    startDragging: op('start_dragging'),
    isMaximized: async () => (await invoke('plugin:window|is_maximized', { label: LABEL })) === true,
    maximize: op('maximize'),
    unmaximize: op('unmaximize'),
    minimize: op('minimize'),
    hide: op('hide'),
  };
}
