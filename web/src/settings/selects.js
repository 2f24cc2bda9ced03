// The language and theme selects of the settings page.

import { toast } from '../ui/toast.js';
import {
  translate,
  languageList,
  getLanguage,
  setLanguage,
  subscribeLanguage,
} from '../i18n/index.js';
import { getThemePreference, setTheme, subscribeTheme } from '../ui/theme.js';

const THEME_KEYS = { dark: 'theme.dark', light: 'theme.light', system: 'theme.system' };

export function initLanguageSelect() {
  const select = document.getElementById('setting-language');
  if (!select) return;
  select.replaceChildren(
    ...languageList.map((lang) => {
      const opt = document.createElement('option');
      opt.value = lang.code;
      opt.textContent = `${lang.name} — ${lang.nameEn}`;
      return opt;
    }),
  );
  select.value = getLanguage();
  select.addEventListener('change', () => setLanguage(select.value));
  subscribeLanguage((code) => {
    select.value = code;
  });
}

export function translateThemeOptions() {
  const select = document.getElementById('setting-theme');
  if (!select) return;
  for (const opt of select.options) {
    const key = THEME_KEYS[opt.value];
    if (key) opt.textContent = translate(key);
  }
}

export function initThemeSelect() {
  const select = document.getElementById('setting-theme');
  if (!select) return;
  select.value = getThemePreference();
  translateThemeOptions();
  select.addEventListener('change', () => {
    const value = select.value;
    setTheme(value);
    const label = select.selectedOptions[0]?.textContent ?? value;
    toast(`${translate('settings.theme')}: ${label}`, 'success');
  });
  subscribeTheme((pref) => {
    select.value = pref;
  });
}
