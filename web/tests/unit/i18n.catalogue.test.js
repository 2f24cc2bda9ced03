import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { keyCounts, languageList } from '../../src/i18n/languages.js';
import { locales } from '../../src/i18n/catalogue.js';
import { areaPriority, priorityKeys } from '../../src/i18n/priority.js';
import { CATALOGUE_KEYS } from './fixtures/catalogue-keys.js';

const AREA_COUNTS = {
  titlebar: 7, login: 25, nav: 7, dashboard: 28, servers: 17, ai: 10, settings: 83, theme: 3,
  toast: 39, update: 6, quick: 8, admin: 19, marketplace: 66, support: 10, health: 4, payment: 5,
};
// Keys the page uses that no table holds (callers give their own fallback).
const WEB = process.cwd();
const KEYS_IN_NO_TABLE = new Set(['settings.no_server_found_for_mode', 'support.adminInitial']);

const flat = (table) => Object.entries(table || {}).flatMap(([a, e]) => Object.entries(e).map(([k, t]) => [`${a}.${k}`, t]));
const english = flat(locales.en);
const englishKeys = new Set(english.map(([k]) => k));

function sourceFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return name === 'locales' ? [] : sourceFiles(p);
    return name.endsWith('.js') ? [p] : [];
  });
}

describe('language list', () => {
  it('holds the 31 languages in order, rtl exactly for ar and he', () => {
    expect(languageList.map((l) => l.code)).toEqual([
      'zh-CN', 'zh-TW', 'en', 'vi', 'ja', 'ko', 'es', 'fr', 'de', 'pt', 'ru', 'ar', 'hi', 'th', 'id', 'ms',
      'it', 'nl', 'pl', 'tr', 'uk', 'sv', 'da', 'fi', 'no', 'cs', 'ro', 'hu', 'el', 'he', 'bg',
    ]);
    expect(languageList.filter((l) => l.dir === 'rtl').map((l) => l.code)).toEqual(['ar', 'he']);
    expect(languageList.find((l) => l.code === 'vi')).toMatchObject({ name: 'Tiếng Việt', nameEn: 'Vietnamese' });
    expect(languageList.find((l) => l.code === 'zh-TW')).toMatchObject({ name: '繁體中文', nameEn: 'Chinese (Traditional)' });
    for (const l of languageList) expect(l.name && l.nameEn).toBeTruthy();
  });

  it('has one table per language and no other', () => {
    expect(Object.keys(locales).sort()).toEqual(languageList.map((l) => l.code).sort());
  });
});

describe('English reference table', () => {
  it('has the 16 areas in catalogue order with their key counts and the listed keys', () => {
    expect(Object.keys(locales.en)).toEqual(Object.keys(AREA_COUNTS));
    for (const [area, n] of Object.entries(AREA_COUNTS)) {
      expect(Object.keys(locales.en[area]), area).toEqual(CATALOGUE_KEYS[area]);
      expect(CATALOGUE_KEYS[area].length, area).toBe(n);
    }
    expect(english.length).toBe(337);
  });

  it('keys are area.name of lower-case letters, digits and underscores; no text is empty', () => {
    for (const [key, text] of english) {
      expect(key).toMatch(/^[a-z0-9_]+\.[a-z0-9_]+$/);
      expect(typeof text === 'string' && text.length > 0, key).toBe(true);
    }
  });

  it('carries the texts other code relies on', () => {
    const t = Object.fromEntries(english);
    expect(t['servers.more_in_mode']).toBe('+ {count} more servers in {mode} mode');
    expect(t['toast.admin_required']).toBe('TUN Mode (Global) requires Administrator privileges. Please right-click the app and select "Run as Administrator".');
    expect(t['titlebar.connecting']).toBe('Connecting...');
    expect(t['toast.browser_close']).toBe('Cannot close window in browser mode');
  });

  it('holds every key that the document and the page code use', () => {
    const html = readFileSync(join(WEB, 'index.html'), 'utf8');
    const used = new Set();
    for (const m of html.matchAll(/data-i18n(?:-placeholder|-title)?="([^"]+)"/g)) used.add(m[1]);
    for (const file of sourceFiles(join(WEB, 'src'))) {
      const src = readFileSync(file, 'utf8');
      for (const m of src.matchAll(/\btranslate(?:Or)?\(\s*'([a-z0-9_]+\.[a-zA-Z0-9_]+)'/g)) used.add(m[1]);
    }
    const missing = [...used].filter((k) => !englishKeys.has(k) && !KEYS_IN_NO_TABLE.has(k));
    expect(missing).toEqual([]);
    expect(used.size).toBeGreaterThan(150);
  });
});

describe('every other table', () => {
  it('Vietnamese is complete, key for key as English', () => {
    expect(flat(locales.vi).map(([k]) => k)).toEqual(english.map(([k]) => k));
    for (const [k, text] of flat(locales.vi)) expect(text.length, k).toBeGreaterThan(0);
  });

  it('the area priority names each area once', () => {
    expect([...areaPriority].sort()).toEqual(Object.keys(AREA_COUNTS).sort());
  });

  for (const { code } of languageList) {
    const table = flat(locales[code]);
    it(`${code}: ${keyCounts[code]} keys, the first of the area priority, texts non-empty, placeholders kept`, () => {
      expect(keyCounts[code], code).toBeGreaterThan(0);
      expect(table.length).toBe(keyCounts[code]);
      const keys = table.map(([k]) => k);
      for (const k of keys) expect(englishKeys.has(k), `${code} key ${k} outside English`).toBe(true);
      if (code !== 'en' && code !== 'vi') expect([...keys].sort()).toEqual(priorityKeys(locales.en, keyCounts[code]).sort());
      const en = Object.fromEntries(english);
      for (const [k, text] of table) {
        expect(typeof text === 'string' && text.length > 0, `${code} ${k}`).toBe(true);
        for (const ph of en[k].match(/\{[a-z]+\}/g) || []) expect(text, `${code} ${k}`).toContain(ph);
      }
    });
  }
});

describe('area priority', () => {
  it('keeps the texts that only some languages carry out of the partial tables', () => {
    const upTo = (n) => new Set(priorityKeys(locales.en, n));
    // update dialog and "up to date": English, Vietnamese and both Chinese only
    for (const k of ['update.title', 'update.later', 'toast.up_to_date']) {
      expect(upTo(keyCounts.ja).has(k)).toBe(false);
      expect(upTo(keyCounts['zh-TW']).has(k)).toBe(true);
    }
    // the original/translation switch: English and Vietnamese only
    for (const k of ['support.show_original', 'support.show_translation']) expect(upTo(keyCounts['zh-CN']).has(k)).toBe(false);
  });
});
