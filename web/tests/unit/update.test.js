// Update check: version comparison, the manifest addresses in order with
// their time limit, the texts of both checks, and the update modal.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkup, preloadMarkup } from './markup.js';

vi.mock('../../src/native/index.js', async (orig) => ({
  ...(await orig()),
  getSystemInfo: vi.fn(),
  openUrl: vi.fn(async () => undefined),
}));

const native = await import('../../src/native/index.js');
const { downloadAddress, isNewerVersion, isWebUrl } = await import('../../src/update/version.js');
const update = await import('../../src/update/check.js');
const { resetLanguageForTests } = await import('../../src/i18n/index.js');

const $ = (id) => document.getElementById(id);
const toasts = () => [...document.querySelectorAll('#toast-container .toast')]
  .map((t) => `${t.className.replace('toast toast-', '')}|${t.querySelector('.toast-message').textContent}`);
const shown = () => $('update-modal').style.display === 'flex';

const A = 'https://backend.test/landing/version.json';
const B = 'https://backend.test:8888/landing/version.json';
const json = (value, status = 200) => new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
const MANIFEST = {
  version: '1.5.0', changelog: 'Faster\nSafer',
  url_windows: 'https://dl.test/w.exe', url_macos: 'https://dl.test/m.dmg', url_linux: 'https://dl.test/l.deb',
};

// fetch answers per address: a Response (served as a copy), a maker of one, an
// Error to throw, or 'hang' (until aborted).
function stubFetch(answers) {
  const fn = vi.fn((url, init) => {
    const a = answers[url];
    if (a === 'hang') {
      return new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(init.signal.reason)));
    }
    if (a instanceof Error) return Promise.reject(a);
    if (typeof a === 'function') return Promise.resolve(a());
    return Promise.resolve(a ? a.clone() : new Response('', { status: 404 }));
  });
  vi.stubGlobal('fetch', fn);
  return fn;
}

const PARTS = ['update-modal', 'toast-container'];
// The parts parsed before the first test, not inside its time.
beforeAll(() => preloadMarkup(...PARTS));
beforeEach(() => {
  loadMarkup(...PARTS);
  resetLanguageForTests();
  vi.clearAllMocks();
  update.setManifestUrlsForTests([A, B]);
  native.getSystemInfo.mockResolvedValue({ os: 'linux', app_version: '1.4.2' });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('isNewerVersion against 1.4.2', () => {
  it.each([
    ['1.4.10', true], ['1.5', true], ['1.4.2.1', true], ['2', true], ['1.4.3 ', true],
    ['1.4.2', false], ['1.4', false], ['1.4.2.0', false], ['1.4.1', false], ['0.9.9', false],
    ['v1.5.0', false], ['1.x.9', false], ['1..3', false], ['', false],
  ])('%j → %s', (candidate, newer) => {
    expect(isNewerVersion('1.4.2', candidate)).toBe(newer);
  });

  it('a part that is not a number counts as 0 on either side', () => {
    expect(isNewerVersion('1.beta', '1.0.1')).toBe(true);
  });

  it('a candidate that is not text cannot be read', () => {
    expect(() => isNewerVersion('1.4.2', 2)).toThrow(TypeError);
  });
});

describe('download address', () => {
  it.each([
    ['linux', MANIFEST.url_linux], ['Linux', MANIFEST.url_linux], ['macos', MANIFEST.url_macos],
    ['Darwin', MANIFEST.url_macos], ['windows', MANIFEST.url_windows], ['freebsd', MANIFEST.url_windows],
  ])('os %j', (os, url) => {
    expect(downloadAddress(MANIFEST, os)).toBe(url);
  });

  it.each([
    ['https://dl.test/a', true], ['http://dl.test/a', true], ['javascript:alert(1)', false],
    ['file:///etc/passwd', false], ['/relative', false], ['', false], [42, false],
  ])('web address %j → %s', (url, ok) => {
    expect(isWebUrl(url)).toBe(ok);
  });
});

describe('checkForUpdates', () => {
  it('asks the first address only, with no headers, when it answers a manifest', async () => {
    const f = stubFetch({ [A]: json(MANIFEST) });
    await update.checkForUpdates(false);
    expect(f).toHaveBeenCalledTimes(1);
    expect(f.mock.calls[0][0]).toBe(A);
    expect(f.mock.calls[0][1].headers).toBeUndefined();
    expect(shown()).toBe(true);
    expect(toasts()).toEqual([]);
  });

  it.each([
    ['a 404', new Response('nope', { status: 404 }), false],
    ['a 500', new Response('', { status: 500 }), false],
    ['a network failure', new TypeError('Failed to fetch'), true],
    ['a body that is not JSON', () => new Response('<html>portal</html>', { status: 200 }), true],
  ])('after %s on the first address the second one is used', async (_name, first, logged) => {
    const f = stubFetch({ [A]: first, [B]: json(MANIFEST) });
    await update.checkForUpdates(false);
    expect(f.mock.calls.map((c) => c[0])).toEqual([A, B]);
    expect(shown()).toBe(true);
    const warnings = console.warn.mock.calls.filter((c) => c[0] === `Failed to fetch version from ${A}:`);
    expect(warnings.length).toBe(logged ? 1 : 0);
  });

  it('an address that gives no answer head in 4 s is aborted and the next asked', async () => {
    vi.useFakeTimers();
    const f = stubFetch({ [A]: 'hang', [B]: json({ version: '1.4.2' }) });
    const check = update.checkForUpdates(true);
    expect(toasts()).toEqual(['info|🔍 Checking for updates...']);
    await vi.advanceTimersByTimeAsync(3999);
    expect(f).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await check;
    expect(f).toHaveBeenCalledTimes(2);
    expect(console.warn.mock.calls[0][0]).toBe(`Failed to fetch version from ${A}:`);
    expect(toasts().at(-1)).toBe('success|✅ You are up to date! (v1.4.2)');
  });

  it.each([
    ['the same version', { [A]: json({ version: '1.4.2' }) }, ['success|✅ You are up to date! (v1.4.2)']],
    ['an older one', { [A]: json({ version: '1.3.9' }) }, ['success|✅ You are up to date! (v1.4.2)']],
    ['no manifest anywhere', { [A]: new TypeError('down'), [B]: new Response('', { status: 503 }) },
      ['error|❌ Failed to check for updates. Please check your internet connection.']],
    ['an empty version', { [A]: json({ version: '' }) },
      ['error|❌ Failed to check for updates. Please check your internet connection.']],
    ['no version', { [A]: json({ changelog: 'x' }) },
      ['error|❌ Failed to check for updates. Please check your internet connection.']],
    ['a JSON null', { [A]: json(null) },
      ['error|❌ Failed to check for updates. Please check your internet connection.']],
    ['a version that is a number', { [A]: json({ version: 2 }) }, []],
  ])('%s: the manual check tells, the silent one shows nothing', async (_name, answers, manualToasts) => {
    stubFetch(answers);
    await update.checkForUpdates(false);
    expect(toasts()).toEqual([]);
    expect(shown()).toBe(false);
    stubFetch(answers);
    await expect(update.checkForUpdates(true)).resolves.toBeUndefined();
    expect(toasts()).toEqual(['info|🔍 Checking for updates...', ...manualToasts]);
    expect(shown()).toBe(false);
  });

  it('the up-to-date text follows the page language', async () => {
    const { setLanguage } = await import('../../src/i18n/index.js');
    setLanguage('vi');
    stubFetch({ [A]: json({ version: '1.4.2' }) });
    await update.checkForUpdates(true);
    const t = toasts()[1];
    expect(t.startsWith('success|✅ ')).toBe(true);
    expect(t.endsWith(' (v1.4.2)')).toBe(true);
    expect(t).not.toContain('You are up to date!');
  });
});

describe('update modal', () => {
  it('fills its texts as plain text', () => {
    update.showUpdateModal({ ...MANIFEST, changelog: '<b>bold</b>\nline two' });
    expect($('update-subtitle').textContent).toBe('Version v1.5.0 is available. You have v1.4.2.');
    expect($('update-changelog-text').textContent).toBe('<b>bold</b>\nline two');
    expect($('update-changelog-text').querySelector('b')).toBeNull();
    expect(shown()).toBe(true);
  });

  it.each([[undefined], [''], [null]])('changelog %j shows the fallback line', (changelog) => {
    update.showUpdateModal({ version: '1.5.0', changelog });
    expect($('update-changelog-text').textContent).toBe('No release notes provided.');
  });

  it('Later hides; the modal shows again on the next newer find', async () => {
    update.showUpdateModal(MANIFEST);
    $('update-btn-later').click();
    expect(shown()).toBe(false);
    stubFetch({ [A]: json(MANIFEST) });
    await update.checkForUpdates(false);
    expect(shown()).toBe(true);
  });

  it.each([
    ['linux', { os: 'linux' }, MANIFEST.url_linux, 0],
    ['macOS', { os: 'Darwin' }, MANIFEST.url_macos, 0],
    ['no os in the answer', {}, MANIFEST.url_windows, 1],
    ['a failed query', new Error('no bridge'), MANIFEST.url_windows, 1],
  ])('Upgrade Now on %s opens its address', async (_name, info, url, warnings) => {
    if (info instanceof Error) native.getSystemInfo.mockRejectedValue(info);
    else native.getSystemInfo.mockResolvedValue(info);
    update.showUpdateModal(MANIFEST);
    await $('update-btn-upgrade').onclick();
    expect(shown()).toBe(false);
    expect(native.openUrl.mock.calls).toEqual([[url]]);
    expect(console.warn.mock.calls.filter((c) => c[0] === 'Failed to detect OS, defaulting to Windows download:'))
      .toHaveLength(warnings);
  });

  it.each([
    ['lacks url_linux', { url_linux: undefined }],
    ['has an empty url_linux', { url_linux: '' }],
    ['has a script address', { url_linux: 'javascript:window.__xss=1' }],
  ])('a manifest that %s opens nothing', async (_name, over) => {
    update.showUpdateModal({ ...MANIFEST, ...over });
    await $('update-btn-upgrade').onclick();
    expect(shown()).toBe(false);
    expect(native.openUrl).not.toHaveBeenCalled();
  });

  it('a later fill replaces the button handlers', async () => {
    update.showUpdateModal({ ...MANIFEST, url_linux: 'https://dl.test/old.deb' });
    update.showUpdateModal({ ...MANIFEST, version: '1.6.0', url_linux: 'https://dl.test/new.deb' });
    $('update-btn-upgrade').click();
    await vi.waitFor(() => expect(native.openUrl).toHaveBeenCalled());
    expect(native.openUrl.mock.calls).toEqual([['https://dl.test/new.deb']]);
    expect($('update-subtitle').textContent).toContain('v1.6.0');
  });

  it('a failure to open is not reported', async () => {
    native.openUrl.mockRejectedValue('xdg-open missing');
    update.showUpdateModal(MANIFEST);
    await expect($('update-btn-upgrade').onclick()).resolves.toBeUndefined();
    expect(toasts()).toEqual([]);
  });

  it('does nothing when one of its elements is missing', () => {
    $('update-btn-later').remove();
    update.showUpdateModal(MANIFEST);
    expect(shown()).toBe(false);
    expect($('update-subtitle').textContent).toBe('A new version is available.');
  });
});
