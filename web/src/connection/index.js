// Joins the connection, monitor and settings areas to the shell: the two
// globals the tray evaluates, the dashboard's re-render on a change of
// language, the connection clock, the settings selects and the repair buttons.

import { publishGlobals } from '../ui/globals.js';
import { POINT, addHook, ORDER } from '../ui/hooks.js';
import { onAccountEnd } from '../state/boundary.js';
import { disconnectVPN, resetConnection, toggleVPN } from './controller.js';
import { renderDashboard, tickConnectionClock } from '../monitor/dashboard.js';
import { resetSessions } from '../monitor/session.js';
import { initLanguageSelect, initThemeSelect, translateThemeOptions } from '../settings/selects.js';
import { wireRepairButtons } from '../settings/repair.js';

export function startConnection() {
  publishGlobals('connection', { toggleVPN, disconnectVPN });
  addHook(POINT.languageSelect, initLanguageSelect);
  addHook(POINT.themeSelect, initThemeSelect);
  addHook(POINT.wire, () => wireRepairButtons());
  addHook(POINT.restored, () => renderDashboard());
  addHook(POINT.language, translateThemeOptions, ORDER.themeOptions);
  addHook(POINT.language, renderDashboard, ORDER.dashboard);
  addHook(POINT.clock, tickConnectionClock);
  onAccountEnd('sessions', resetSessions);
  onAccountEnd('connection', resetConnection);
}
