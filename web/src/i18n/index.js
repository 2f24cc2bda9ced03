// Page language: the catalogue, the lookup, the document pass and the choice
// of language (stored choice, else the browser's).
import { languageList } from './languages.js';
import { locales } from './catalogue.js';
import { readStored, writeStored } from '../state/storage.js';

export { languageList };

const LANG_KEY = 'talvex_lang';

// Flattened tables: code -> { 'area.name': text }.
export const translationCatalogue = Object.freeze(Object.fromEntries(
  Object.entries(locales).map(([code, table]) => {
    const flat = {};
    for (const [area, entries] of Object.entries(table || {})) {
      for (const [name, text] of Object.entries(entries || {})) flat[`${area}.${name}`] = text;
    }
    return [code, Object.freeze(flat)];
  }),
));

// The page language and the functions told of a change.
const lang = {
  currentLanguage: 'en',
  subscribers: [],
};

const hasTable = (code) => typeof code === 'string' && Object.prototype.hasOwnProperty.call(translationCatalogue, code);

export function getLanguage() {
  return lang.currentLanguage;
}

export function currentLanguageEntry() {
  return languageList.find((l) => l.code === lang.currentLanguage);
}

export function detectLanguage() {
  const nav = typeof navigator !== 'undefined' ? navigator : {};
  const raw = String(nav.language || nav.userLanguage || 'en').toLowerCase();
  if (raw === 'zh-cn' || raw === 'zh-hans') return 'zh-CN';
  if (raw === 'zh-tw' || raw === 'zh-hant' || raw === 'zh-hk') return 'zh-TW';
  const base = raw.split('-')[0];
  const hit = languageList.find((l) => {
    const code = l.code.toLowerCase();
    return code === base || code.split('-')[0] === base;
  });
  return hit ? hit.code : 'en';
}

export function translate(key, params) {
  const own = translationCatalogue[lang.currentLanguage]?.[key];
  const english = translationCatalogue.en?.[key];
  let text = own ? own : english ? english : key;
  if (params && typeof params === 'object') {
    for (const [name, value] of Object.entries(params)) {
      // Function replacer: the value goes in unchanged ("$&" stays "$&").
      text = text.replace(`{${name}}`, () => String(value));
    }
  }
  return text;
}

// translate with a caller's own fallback, shown when no table holds the key.
export function translateOr(key, fallback, params) {
  const text = translate(key, params);
  return text === key ? fallback : text;
}

export function applyTranslations(root = document) {
  const doc = root.ownerDocument || root;
  const html = doc.documentElement;
  if (html) {
    html.setAttribute('lang', lang.currentLanguage);
    html.setAttribute('dir', currentLanguageEntry()?.dir === 'rtl' ? 'rtl' : 'ltr');
  }
  const pass = (attr, write) => {
    for (const el of root.querySelectorAll(`[${attr}]`)) {
      const key = el.getAttribute(attr);
      if (!key) continue;
      const text = translate(key);
      if (text !== key) write(el, text);
    }
  };
  pass('data-i18n', (el, t) => { el.textContent = t; });
  pass('data-i18n-placeholder', (el, t) => el.setAttribute('placeholder', t));
  pass('data-i18n-title', (el, t) => el.setAttribute('title', t));
}

export function initLanguage() {
  const stored = readStored(LANG_KEY);
  lang.currentLanguage = hasTable(stored) ? stored : detectLanguage();
  applyTranslations();
  return lang.currentLanguage;
}

export function setLanguage(code) {
  if (!hasTable(code)) return;
  lang.currentLanguage = code;
  writeStored(LANG_KEY, code);
  applyTranslations();
  for (const fn of lang.subscribers.slice()) fn(code);
}

export function subscribeLanguage(fn) {
  lang.subscribers.push(fn);
  return () => {
    const i = lang.subscribers.indexOf(fn);
    if (i >= 0) lang.subscribers.splice(i, 1);
  };
}

// Test seam.
export function resetLanguageForTests() {
  lang.currentLanguage = 'en';
  lang.subscribers.length = 0;
}
