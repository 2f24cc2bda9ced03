// Joins the settings page to the shell: the language and theme selects, the
// theme names on a change of language, and the repair buttons.
import { POINT, addHook, ORDER } from '../ui/hooks.js';
import { initLanguageSelect, initThemeSelect, translateThemeOptions } from './selects.js';
import { wireRepairButtons } from './repair.js';

export function startSettings() {
  addHook(POINT.languageSelect, initLanguageSelect);
  addHook(POINT.themeSelect, initThemeSelect);
  addHook(POINT.wire, () => wireRepairButtons());
  addHook(POINT.language, translateThemeOptions, ORDER.themeOptions);
}
