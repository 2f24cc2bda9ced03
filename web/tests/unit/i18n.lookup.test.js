import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyTranslations, detectLanguage, getLanguage, initLanguage, resetLanguageForTests, setLanguage,
  subscribeLanguage, translate, translateOr,
} from '../../src/i18n/index.js';

function setBrowserLanguage(language) {
  Object.defineProperty(window.navigator, 'language', { value: language, configurable: true });
}

beforeEach(() => {
  localStorage.clear();
  resetLanguageForTests();
  document.documentElement.removeAttribute('dir');
  document.body.innerHTML = '';
});
afterEach(() => setBrowserLanguage('en-US'));

describe('detectLanguage', () => {
  it.each([
    ['en-US', 'en'], ['pt-BR', 'pt'], ['zh-HK', 'zh-TW'], ['zh-TW', 'zh-TW'], ['zh-Hant', 'zh-TW'], ['zh-CN', 'zh-CN'],
    ['zh-SG', 'zh-CN'], ['zh-Hant-TW', 'zh-CN'], ['zh', 'zh-CN'], ['nb-NO', 'en'], ['he-IL', 'he'], ['VI', 'vi'],
    ['xx', 'en'], ['', 'en'],
  ])('%s gives %s', (browser, code) => {
    setBrowserLanguage(browser);
    expect(detectLanguage()).toBe(code);
  });
});

describe('translate', () => {
  it('falls back to English, then to the key; the caller fallback only when no table holds the key', () => {
    setLanguage('de'); // placeholder or partial: a key beyond its coverage is English
    expect(translate('toast.backend_offline_cached')).toBe('Backend offline — using cached servers');
    expect(translate('no.such_key')).toBe('no.such_key');
    expect(translateOr('settings.no_server_found_for_mode', 'No online server found for')).toBe('No online server found for');
    expect(translateOr('titlebar.connected', 'fallback')).toBe('Verbunden');
  });

  it('replaces the first occurrence of each placeholder literally', () => {
    expect(translate('servers.more_in_mode', { count: 3, mode: 'Open' })).toBe('+ 3 more servers in Open mode');
    expect(translate('servers.more_in_mode', { count: '$&$1$$', mode: "$'" })).toBe("+ $&$1$$ more servers in $' mode");
    expect(translate('servers.more_in_mode', { count: 1 })).toBe('+ 1 more servers in {mode} mode');
    setLanguage('vi');
    expect(translate('servers.more_in_mode', { count: 2, mode: 'Proxy/TUN' })).toBe('+ 2 máy chủ khác ở chế độ Proxy/TUN');
  });
});

describe('document pass and language changes', () => {
  function mount() {
    document.body.innerHTML = `
      <span id="a" data-i18n="dashboard.connect_btn">Connect</span>
      <span id="b" data-i18n="nope.missing">kept text</span>
      <input id="c" data-i18n-placeholder="servers.search" placeholder="x">
      <button id="d" data-i18n-title="titlebar.close" title="Close"></button>`;
  }

  it('writes texts, placeholders and tooltips; an unknown key keeps the document text', () => {
    mount();
    setLanguage('vi');
    expect(document.getElementById('a').textContent).toBe('Kết nối');
    expect(document.getElementById('b').textContent).toBe('kept text');
    expect(document.getElementById('c').getAttribute('placeholder')).toBe('🔍 Tìm quốc gia hoặc thành phố...');
    expect(document.getElementById('d').getAttribute('title')).toBe('Đóng');
    expect(document.documentElement.getAttribute('lang')).toBe('vi');
  });

  it('sets dir rtl for Arabic and Hebrew and back to ltr', () => {
    for (const [code, dir] of [['ar', 'rtl'], ['en', 'ltr'], ['he', 'rtl'], ['vi', 'ltr']]) {
      setLanguage(code);
      expect(document.documentElement.getAttribute('dir'), code).toBe(dir);
    }
  });

  it('setLanguage stores, re-translates and calls subscribers in order, also for the same code', () => {
    const calls = [];
    subscribeLanguage((c) => calls.push(`one:${c}`));
    const remove = subscribeLanguage((c) => calls.push(`two:${c}`));
    setLanguage('vi');
    setLanguage('vi');
    remove();
    setLanguage('en');
    expect(calls).toEqual(['one:vi', 'two:vi', 'one:vi', 'two:vi', 'one:en']);
    expect(localStorage.getItem('talvex_lang')).toBe('en');
  });

  it('an unknown code changes nothing, stores nothing, calls nobody', () => {
    const fn = vi.fn();
    subscribeLanguage(fn);
    setLanguage('xx');
    setLanguage(undefined);
    expect(getLanguage()).toBe('en');
    expect(localStorage.getItem('talvex_lang')).toBe(null);
    expect(fn).not.toHaveBeenCalled();
  });

  it('initLanguage takes a known stored code, else detects without storing', () => {
    mount();
    localStorage.setItem('talvex_lang', 'vi');
    expect(initLanguage()).toBe('vi');
    expect(document.getElementById('a').textContent).toBe('Kết nối');
    localStorage.setItem('talvex_lang', 'klingon');
    setBrowserLanguage('he-IL');
    expect(initLanguage()).toBe('he');
    expect(document.documentElement.getAttribute('dir')).toBe('rtl');
    expect(localStorage.getItem('talvex_lang')).toBe('klingon');
  });
});
