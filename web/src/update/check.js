// Update check: asks the backend host for its update manifest (the web view's
// own fetch, in the desktop window too) and offers a newer version's download.
import { config } from '../config.js';
import { translate } from '../i18n/index.js';
import { getSystemInfo, openUrl } from '../native/index.js';
import { byId } from '../ui/dom.js';
import { toast } from '../ui/toast.js';
import { downloadAddress, isNewerVersion, isWebUrl } from './version.js';

export const appVersion = config.version;
// Per address, until the answer's head arrives; the body is read without a limit.
export const HEAD_LIMIT_MS = 4000;

// Where the manifest is asked for (tests set their own).
const updateSource = {
  manifestUrls: config.updateManifestUrls,
};

async function fetchManifest(url) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(new Error(`timed out after ${HEAD_LIMIT_MS} ms`)), HEAD_LIMIT_MS);
  let res;
  try {
    res = await fetch(url, { method: 'GET', signal: ctrl.signal });
  } finally {
    clearTimeout(timer);
  }
  if (res.status < 200 || res.status > 299) return { found: false };
  return { found: true, manifest: await res.json() };
}

async function findManifest() {
  for (const url of updateSource.manifestUrls) {
    try {
      const r = await fetchManifest(url);
      if (r.found) return r.manifest;
    } catch (e) {
      console.warn(`Failed to fetch version from ${url}:`, e);
    }
  }
  return null;
}

function hideModal() {
  const modal = byId('update-modal');
  if (modal) modal.style.display = 'none';
}

async function openDownload(manifest) {
  let address;
  try {
    const info = await getSystemInfo();
    if (!info || !info.os) throw new Error('no os in the system information');
    address = downloadAddress(manifest, info.os);
  } catch (e) {
    console.warn('Failed to detect OS, defaulting to Windows download:', e);
    address = manifest.url_windows;
  }
  if (address === undefined || address === null || address === '') return;
  if (!isWebUrl(address)) {
    console.warn('Update download address is not a web address; nothing opened');
    return;
  }
  try {
    await openUrl(address);
  } catch {
    // the system handler's failure is not the page's to report
  }
}

export function showUpdateModal(manifest) {
  const modal = byId('update-modal');
  const subtitle = byId('update-subtitle');
  const changelog = byId('update-changelog-text');
  const upgrade = byId('update-btn-upgrade');
  const later = byId('update-btn-later');
  if (!modal || !subtitle || !changelog || !upgrade || !later) return;
  subtitle.textContent = `${translate('update.subtitle_avail')} v${manifest.version} `
    + `${translate('update.subtitle_current')} v${appVersion}.`;
  const notes = manifest.changelog;
  changelog.textContent = notes === undefined || notes === null || notes === ''
    ? 'No release notes provided.' : String(notes);
  later.onclick = () => hideModal();
  upgrade.onclick = () => {
    hideModal();
    return openDownload(manifest);
  };
  modal.style.display = 'flex';
}

export async function checkForUpdates(manual = false) {
  const loud = manual === true;
  if (loud) toast('🔍 Checking for updates...', 'info');
  const manifest = await findManifest();
  const version = manifest !== null && typeof manifest === 'object' ? manifest.version : undefined;
  if (version === undefined || version === null || version === '') {
    if (loud) toast('❌ Failed to check for updates. Please check your internet connection.', 'error');
    return;
  }
  let newer;
  try {
    newer = isNewerVersion(appVersion, version);
  } catch (e) {
    console.warn('Update manifest version is not text:', e);
    return;
  }
  if (newer) showUpdateModal(manifest);
  else if (loud) toast(`✅ ${translate('toast.up_to_date')} (v${appVersion})`, 'success');
}

// Test seam: the manifest addresses.
export function setManifestUrlsForTests(urls) {
  updateSource.manifestUrls = urls ? [...urls] : config.updateManifestUrls;
}
