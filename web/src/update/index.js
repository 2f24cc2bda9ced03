// Joins the update check to the shell: its global, the version row's manual
// check and the silent one a while after start.
import { publishGlobals } from '../ui/globals.js';
import { on } from '../ui/dom.js';
import { POINT, addHook } from '../ui/hooks.js';
import { checkForUpdates } from './check.js';

export function startUpdate() {
  publishGlobals('update', { checkForUpdates });
  addHook(POINT.wire, () => on('setting-row-version', 'click', () => checkForUpdates(true)));
  addHook(POINT.later, () => checkForUpdates(false));
}
