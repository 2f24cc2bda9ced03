// Joins the update check to the shell (the start-up and the version row call it by name).
import { publishGlobals } from '../ui/globals.js';
import { checkForUpdates } from './check.js';

export function startUpdate() {
  publishGlobals('update', { checkForUpdates });
}
