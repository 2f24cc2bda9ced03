// Joins the connection, monitor and settings areas to the shell: the two
// globals the tray evaluates, the dashboard's re-render on a change of
// language, the connection clock, the settings selects and the repair buttons.

import { publishGlobals } from '../ui/globals.js';
import { addHook, ORDER } from '../ui/hooks.js';
import { toggleVPN, disconnectVPN } from './controller.js';
import { renderDashboard, tickConnectionClock } from '../monitor/dashboard.js';
import { initLanguageSelect, initThemeSelect, translateThemeOptions } from '../settings/selects.js';
import { wireRepairButtons } from '../settings/repair.js';

publishGlobals('connection', { toggleVPN, disconnectVPN });

addHook('ready:language-select', initLanguageSelect);
addHook('ready:theme-select', initThemeSelect);
addHook('ready:wire', () => wireRepairButtons());
addHook('ready:restored', () => renderDashboard());
addHook('language', translateThemeOptions, ORDER.themeOptions);
addHook('language', renderDashboard, ORDER.dashboard);
addHook('clock', tickConnectionClock);
