// The shell's shared helpers, in one import.
export { toast } from './toast.js';
export {
  formatBytes, formatRate, formatDuration, flagEmoji, escapeHtml, firstChar, dateTimeFormat,
} from './format.js';
export { byId, setText, setDisplay, on, onKeyedButton } from './dom.js';
export { publishGlobals, publishPlaceholders } from './globals.js';
export { registerActions, installGlobalCalls } from './actions.js';
export { addHook, runHooks, runHooksInTurn, registerPageLoader, ORDER, POINT, PAGES } from './hooks.js';
export { showApp, switchPage, resetUserLabels, openLogs, navItemFor } from './pages.js';
export { initTitleBar, renderTitleBarStatus } from './titlebar.js';
export {
  initTheme, setTheme, getThemePreference, getAppliedTheme, subscribeTheme, systemTheme, resolveTheme, applyTheme,
} from './theme.js';
export { onPageReady, setRestoredTokenSink, startShell } from './startup.js';
export { initVisibility, redrawEvery } from './visibility.js';
export { drawKeyed, forgetKeyed } from './keyedList.js';
export { holdView, releaseView } from './holdView.js';
export { stickToEnd, isHeldAtEnd } from './stickToEnd.js';
