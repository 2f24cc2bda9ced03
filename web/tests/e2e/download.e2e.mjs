// Connect in a plain browser: the configuration arrives as a file download
// and the instructions modal follows; failures end in a toast.
import { readFile } from 'node:fs/promises';
import { HOSTILE_STRINGS } from '../../../tests/fakes/backend/hostile.mjs';
import { assert, screenshotPath, test } from './harness.mjs';
import { API, openSignedIn, SERVERS, vlessConfig } from './connection-support.mjs';

const WG_SERVER = {
  ...SERVERS.ovpn, id: 33, name: 'Hong Kong - HK 1', protocol: 'wireguard', protocols: ['wireguard'],
};
const WG_TEXT = '[Interface]\nPrivateKey = test-key\nAddress = 10.9.0.2/32\n\n[Peer]\nEndpoint = 198.51.100.9:51820\n';

const modalCount = (p) => p.page.evaluate(() => document.querySelectorAll('#config-instructions-modal').length);

test('download: a WireGuard server gives a .conf file fetched with format=wg, then one instructions modal', async (ctx) => {
  ctx.run.backend.script({
    method: 'GET', path: `${API}/vpn/servers/33/config`, body: WG_TEXT,
    headers: { 'Content-Type': 'application/x-wireguard-profile' },
  });
  const p = await openSignedIn(ctx, { server: WG_SERVER, desktop: false, settings: { routingMode: 'global' } });
  const [download] = await Promise.all([p.page.waitForEvent('download'), p.clickOrb()]);
  assert.equal(download.suggestedFilename(), 'talvex-hong-kong---hk-1.conf');
  assert.equal(await readFile(await download.path(), 'utf8'), WG_TEXT);
  const [req] = p.gets('/vpn/servers/33/config');
  assert.deepEqual(req.query, { format: 'wg', routing_mode: 'global' });
  await p.until(() => document.getElementById('config-instructions-modal')?.style.display === 'flex', null, 'modal');
  const modal = await p.page.evaluate(() => {
    const m = document.getElementById('config-instructions-modal');
    return {
      heading: m.querySelector('.modal-body p').textContent,
      linux: [...m.querySelectorAll('.setting-row')].find((r) => r.textContent.includes('Linux')).innerText.replace(/\s+/g, ' '),
      packages: [...m.querySelectorAll('a[download]')].map((a) => new URL(a.href).pathname),
    };
  });
  assert.equal(modal.heading, 'Hong Kong - HK 1 — WireGuard');
  assert.match(modal.linux, /sudo wg-quick up \(tools \/ kernel \/ go\)/);
  assert.deepEqual(modal.packages, ['/downloads/Velmora-Pro_1.4.0_amd64.deb', '/downloads/Velmora-Pro-1.4.0-1.x86_64.rpm',
    '/downloads/Velmora-Pro_1.4.0_amd64.AppImage', '/downloads/Velmora-Pro_1.4.2_x64-setup.exe', '/downloads/Velmora-Pro_1.4.1_x64.dmg']);
  const toasts = await p.toasts();
  assert.ok(toasts.includes('info|⬇️ Downloading config...'));
  assert.ok(toasts.includes('success|✅ Config downloaded!'));
  assert.equal(await p.orb(), 'disconnected');
  await p.page.screenshot({ path: screenshotPath('config-instructions') });

  // A click outside the card hides it; Connect again leaves one modal.
  await p.page.mouse.click(5, 5);
  assert.equal(await p.page.evaluate(() => document.getElementById('config-instructions-modal').style.display), 'none');
  await Promise.all([p.page.waitForEvent('download'), p.clickOrb()]);
  await p.until(() => document.getElementById('config-instructions-modal')?.style.display === 'flex', null, 'modal again');
  assert.equal(await modalCount(p), 1);
});

test('download: a sing-box server with a hostile name gives indented JSON and shows the name as text', async (ctx) => {
  const server = { ...SERVERS.vless, name: HOSTILE_STRINGS[0] };
  const p = await openSignedIn(ctx, { server, desktop: false });
  // Scripted after the start, so this answer comes before the standard ones.
  ctx.run.backend.script({
    method: 'GET', path: `${API}/vpn/servers/${server.id}/config`,
    body: { code: 0, message: 'success', data: { protocol: 'vless_reality', config: vlessConfig('203.0.113.9') } },
  });
  const [download] = await Promise.all([p.page.waitForEvent('download'), p.clickOrb()]);
  assert.match(download.suggestedFilename(), /\.json$/);
  assert.equal(await readFile(await download.path(), 'utf8'), JSON.stringify(vlessConfig('203.0.113.9'), null, 2));
  assert.deepEqual(p.gets(`/vpn/servers/${server.id}/config`)[0].query, { routing_mode: 'rule' });
  await p.until(() => document.getElementById('config-instructions-modal')?.style.display === 'flex', null, 'modal');
  assert.equal(await p.page.evaluate(() => document.querySelector('#config-instructions-modal .modal-body p').textContent),
    `${HOSTILE_STRINGS[0]} — VLESS + Reality`);
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('#config-instructions-modal img').length), 0);
  await p.page.click('#config-instructions-modal .modal-close');
  assert.equal(await p.page.evaluate(() => document.getElementById('config-instructions-modal').style.display), 'none');
});

test('download: a refused configuration ends in the failure toast and nothing else', async (ctx) => {
  const p = await openSignedIn(ctx, { server: SERVERS.vless, desktop: false });
  ctx.run.backend.script({
    method: 'GET', path: `${API}/vpn/servers/${SERVERS.vless.id}/config`, status: 403,
    body: { code: 403, message: 'Subscription required' },
  });
  let downloads = 0;
  p.page.on('download', () => { downloads += 1; });
  await p.clickOrb();
  // The client re-probes and retries once before it gives up; its timers are ours to move.
  for (let i = 0; i < 40 && !(await p.toasts()).some((t) => t.startsWith('error|Download failed: ')); i++) await p.advance(1000);
  assert.ok((await p.toasts()).includes('error|Download failed: Subscription required'));
  assert.equal(await modalCount(p), 0);
  assert.equal(downloads, 0);
  assert.equal(await p.orb(), 'disconnected');
});
