// @vitest-environment node
// Server address resolution against loopback listeners: each source, in
// order, with hostile answers refused. The time limits run on a fake clock:
// a held request runs out its limit at once, an answer is never late.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { aRecord, refusedOrigin, startListener, startResolver } from '../../../tests/fakes/backend/failover.mjs';
import { heldPeerClock, installBrowserGlobals, memoryStorage } from './api-support.js';
import { captureConsole, secretsIn } from './console-capture.js';

installBrowserGlobals();
globalThis.document = undefined;
const toastCalls = [];
vi.mock('../../src/ui/toast.js', () => ({ toast: (...a) => toastCalls.push(a) }));
const resolve = await import('../../src/resolve/index.js');
const client = await import('../../src/api/client.js');

const clock = heldPeerClock();
const TOKEN = '1234567890:AAbbCCddEEffGGhhIIjjKKllMMnnOOpp_-Q';
const open = [];
let logs;

async function listener(opts) {
  const l = await startListener({ onHold: clock.onHold, ...opts });
  open.push(l);
  return l;
}

beforeEach(() => {
  clock.install();
  globalThis.localStorage = memoryStorage();
  toastCalls.length = 0;
  logs = captureConsole();
});
afterEach(async () => {
  // Whatever a case did, found or failed: the token (or its secret half) never
  // reaches the console.
  expect(secretsIn(logs, [TOKEN, TOKEN.split(':')[1]])).toEqual([]);
  vi.restoreAllMocks();
  clock.uninstall();
  while (open.length) await open.pop().close();
});

const vless = (server) => JSON.stringify({ outbounds: [{ type: 'vless', server, server_port: 443 }, { type: 'direct' }] });

// Sets up every source: chat bot, backend status, two resolvers; each
// argument is the listener's route answer, or a mode.
async function sources({ bot, status, dns1, dns2, base, token = TOKEN, sender = '4242' } = {}) {
  const botL = await listener({
    name: 'bot',
    routes: { [`GET /bot${TOKEN}/getUpdates`]: () => ({ status: 200, body: bot ?? { ok: true, result: [] } }) },
  });
  const api = await listener({
    name: 'api',
    routes: { 'GET /api/v1/servers/status': () => status ?? { status: 200, body: { code: 0, data: [] } } },
  });
  const r1 = await startResolver({ answer: dns1 ?? [], name: 'dns1', onHold: clock.onHold });
  const r2 = await startResolver({ answer: dns2 ?? [], name: 'dns2', onHold: clock.onHold });
  open.push(r1, r2);
  // A base by name, so that the last source (the base's own address) finds nothing.
  client.setBackendConfigForTests({ apiBases: [base ?? `http://localhost:${api.port}/api/v1`] });
  client.resetBackendClientForTests();
  resolve.setResolveConfigForTests({
    backendHost: 'backend.test',
    chatBotApi: botL.origin,
    chatBotToken: token,
    chatBotSender: sender,
    addressResolvers: [`${r1.origin}/resolve`, `${r2.origin}/dns-query`],
  });
  return { botL, api, r1, r2 };
}

const msg = (text, fromId = 4242, extra = {}) => ({ update_id: 1, message: { text, from: { id: fromId, username: 'ops' }, ...extra } });

describe('resolveAndUpdateServerIP', () => {
  it('chat bot: the newest announcing message of the configured sender wins', async () => {
    const { botL, api } = await sources({
      bot: { ok: true, result: [
        msg('Current: 10.0.0.5'),
        msg('New IP <code>10.0.0.6'),
        msg('Server IP: 10.0.0.66', 999),        // not our sender
        { update_id: 4, edited_message: { text: 'Current 10.0.0.7' } },
      ] },
    });
    const out = await resolve.resolveAndUpdateServerIP(vless('old.example'));
    expect(JSON.parse(out).outbounds[0].server).toBe('10.0.0.6');
    expect(JSON.parse(out).outbounds[1]).toEqual({ type: 'direct' });
    expect(botL.log[0].query).toBe('?limit=10&timeout=1');
    expect(api.log).toHaveLength(0);
    expect(logs).toContain('log: [VPN-IP] Telegram bot reports server IP: 10.0.0.6');
    expect(logs).toContain('log: [VPN-IP] ⚡ Server IP changed: old.example → 10.0.0.6');
    expect(toastCalls).toEqual([['🔄 Server IP auto-updated: 10.0.0.6', 'info']]);
  });

  // Message texts that must not yield an address.
  const badTexts = [
    'Current server: 10.0.0.5',
    'current: 10.0.0.5',
    'Current: 999.0.0.5',
    'Current: 10.0.0.5.6',
    'Current: 10.0.0.1234',
    'Current: <b>10.0.0.5',
    'New IP: 10.0.0',
  ];
  it.each(badTexts)('chat bot text %j yields nothing; the backend status is asked next', async (text) => {
    const { api } = await sources({
      bot: { ok: true, result: [msg(text)] },
      status: { status: 200, body: { code: 0, data: [{ status: 'offline', ip: '10.9.9.9' }, { status: 'online', ip: '10.0.0.8' }] } },
    });
    const out = await resolve.resolveAndUpdateServerIP(vless('10.0.0.1'));
    expect(JSON.parse(out).outbounds[0].server).toBe('10.0.0.8');
    expect(api.log[0].headers.authorization).toBeUndefined();
  });

  it('without a token of the bot form, or without a sender, the chat bot is never asked', async () => {
    for (const [token, sender] of [['', '4242'], ['not-a-token', '4242'], [TOKEN, '']]) {
      const { botL } = await sources({ token, sender, dns1: [aRecord('10.0.0.3')] });
      const out = await resolve.resolveAndUpdateServerIP(vless('10.0.0.1'));
      expect(JSON.parse(out).outbounds[0].server).toBe('10.0.0.3');
      expect(botL.log).toHaveLength(0);
    }
  });

  it('a failing chat bot is logged without its token and the next sources are asked', async () => {
    const chatBotApi = await refusedOrigin();
    await sources({ status: { status: 503, body: { code: 1 } }, dns2: [aRecord('10.0.0.4')] });
    resolve.setResolveConfigForTests({
      backendHost: 'backend.test', chatBotApi, chatBotToken: TOKEN, chatBotSender: '4242',
      addressResolvers: [`${await refusedOrigin()}/resolve`, (open.at(-1)).origin + '/dns-query'],
    });
    const out = await resolve.resolveAndUpdateServerIP(vless('10.0.0.1'));
    expect(JSON.parse(out).outbounds[0].server).toBe('10.0.0.4');
    expect(logs.some((l) => l.startsWith('warn: [VPN-IP] Telegram bot query failed:'))).toBe(true);
    expect(logs.join('\n')).not.toContain(TOKEN);
    expect(open.at(-1).log[0].headers.accept).toBe('application/dns-json');
  });

  const botFailures = [
    { name: 'refuses with an error page', mode: 'error' },
    { name: 'answers no JSON', mode: 'html' },
    { name: 'answers a bare status', mode: 'status:401' },
    { name: 'never answers', mode: 'hang' },
    { name: 'stops in the middle of its body', mode: 'stall-body' },
  ];
  it.each(botFailures)('a chat bot that $name: the next source answers and the token is not logged', async ({ mode }) => {
    const { api } = await sources({ status: { status: 200, body: { code: 0, data: [{ status: 'online', ip: '10.0.0.13' }] } } });
    const bot = await listener({ name: 'bot', mode });
    resolve.setResolveConfigForTests({
      backendHost: 'backend.test', chatBotApi: bot.origin, chatBotToken: TOKEN, chatBotSender: '4242', addressResolvers: [],
    });
    const out = await resolve.resolveAndUpdateServerIP(vless('10.0.0.1'));
    expect(JSON.parse(out).outbounds[0].server).toBe('10.0.0.13');
    expect(bot.log[0].path).toBe(`/bot${TOKEN}/getUpdates`);
    expect(api.log).toHaveLength(1);
  });

  const hostileStatus = [
    { name: 'host name', data: [{ status: 'online', ip: 'evil.example' }] },
    { name: 'markup', data: [{ status: 'online', ip: '<img src=x onerror=alert(1)>' }] },
    { name: 'address and port', data: [{ status: 'online', ip: '10.0.0.9:443' }] },
    { name: 'not a list', data: { status: 'online', ip: '10.0.0.9' } },
  ];
  it.each(hostileStatus)('backend status with $name is refused; the resolvers follow', async ({ data }) => {
    const { r1 } = await sources({
      status: { status: 200, body: { code: 0, data } },
      dns1: [{ type: 5, data: 'cname.' }, aRecord('javascript:alert(1)'), aRecord('10.0.0.10')],
    });
    const out = await resolve.resolveAndUpdateServerIP(vless('10.0.0.1'));
    expect(JSON.parse(out).outbounds[0].server).toBe('10.0.0.10');
    expect(r1.log[0].query).toBe('?name=backend.test&type=A');
    expect(r1.log[0].headers.accept).not.toBe('application/dns-json');
  });

  it('the API base address is the last source; the same address gives the exact text back', async () => {
    const api = await listener({ host: '127.0.0.41', name: 'ipbase' });
    await sources({ base: api.base, dns1: [aRecord('1.2.3.400')], dns2: '<html>' });
    const text = ' {"outbounds":[{"server":"127.0.0.41"}]} ';
    expect(await resolve.resolveAndUpdateServerIP(text)).toBe(text);
    expect(logs).toContain('log: [VPN-IP] Using API endpoint IP: 127.0.0.41');
    expect(logs).toContain('log: [VPN-IP] Server IP confirmed: 127.0.0.41');
    expect(toastCalls).toEqual([]);
  });

  it('a new address is announced once, however many entries and loads rewrite to it', async () => {
    await sources({ dns1: [aRecord('10.0.0.20')] });
    // Three entries of one load, then the same entries on the next visit.
    for (let i = 0; i < 6; ++i) {
      expect(JSON.parse(await resolve.resolveAndUpdateServerIP(vless('old.example'))).outbounds[0].server).toBe('10.0.0.20');
    }
    expect(toastCalls).toEqual([['🔄 Server IP auto-updated: 10.0.0.20', 'info']]);
    expect(localStorage.getItem(resolve.ANNOUNCED_ADDRESS_KEY)).toBe('10.0.0.20');
    // The address moves on: one more toast.
    await sources({ dns1: [aRecord('10.0.0.21')] });
    await resolve.resolveAndUpdateServerIP(vless('old.example'));
    await resolve.resolveAndUpdateServerIP(vless('10.0.0.20'));
    expect(toastCalls.map((c) => c[0])).toEqual(['🔄 Server IP auto-updated: 10.0.0.20', '🔄 Server IP auto-updated: 10.0.0.21']);
  });

  it('nothing found: the configuration as it came; WireGuard peers are rewritten through their address', async () => {
    await sources({});
    const wg = JSON.stringify({ outbounds: [{ server: '' }], endpoints: [{ peers: [{ address: 'wg.example', port: 51820 }] }] });
    expect(await resolve.resolveAndUpdateServerIP(wg)).toBe(wg);
    expect(logs).toContain('warn: [VPN-IP] Could not resolve, using existing IP: wg.example');

    await sources({ dns1: [aRecord('10.0.0.12')] });
    const out = JSON.parse(await resolve.resolveAndUpdateServerIP(wg));
    expect(out.endpoints[0].peers[0].address).toBe('10.0.0.12');
    expect(out.outbounds[0].server).toBe('');
  });

  it('no address in the configuration or no JSON: unchanged, and no request is made', async () => {
    const { botL, api, r1, r2 } = await sources({});
    expect(await resolve.resolveAndUpdateServerIP('{"outbounds":[]}')).toBe('{"outbounds":[]}');
    expect(await resolve.resolveAndUpdateServerIP('not json')).toBe('not json');
    expect([botL, api, r1, r2].map((l) => l.log.length)).toEqual([0, 0, 0, 0]);
    expect(logs.some((l) => l.startsWith('error: [VPN-IP] resolveAndUpdateServerIP error:'))).toBe(true);
  });
});

describe('one lookup shared by a list load', () => {
  // The [VPN-IP] lines one configuration writes.
  const ipLines = () => logs.filter((l) => l.includes('[VPN-IP]'));

  it('the sources are asked once for all configurations, and each writes the lines it wrote alone', async () => {
    const rows = [
      { name: 'status answers', src: { status: { status: 200, body: { code: 0, data: [{ status: 'online', ip: '10.0.0.30' }] } } },
        asked: [0, 1, 0, 0], address: '10.0.0.30' },
      // The status endpoint fails: both resolvers are asked, still once each.
      { name: 'status fails, resolvers', src: { status: { status: 503, body: {} }, dns1: '<html>', dns2: [aRecord('10.0.0.31')] },
        asked: [0, 1, 1, 1], address: '10.0.0.31' },
      { name: 'nothing found', src: { status: { status: 503, body: {} } }, asked: [0, 1, 1, 1], address: '10.0.0.1' },
    ];
    for (const row of rows) {
      const { botL, api, r1, r2 } = await sources({ ...row.src, sender: '' });
      logs.length = 0;
      const alone = await resolve.resolveAndUpdateServerIP(vless('10.0.0.1'));
      const aloneLines = ipLines();
      for (const l of [botL, api, r1, r2]) l.log.length = 0;
      logs.length = 0;

      const lookup = resolve.sharedAddressLookup();
      const texts = await Promise.all([1, 2, 3].map(() => resolve.resolveAndUpdateServerIP(vless('10.0.0.1'), lookup)));
      texts.push(await resolve.resolveAndUpdateServerIP(vless('10.0.0.1'), lookup));
      expect([botL, api, r1, r2].map((l) => l.log.length), row.name).toEqual(row.asked);
      for (const t of texts) expect(t, row.name).toBe(alone);
      expect(JSON.parse(alone).outbounds[0].server, row.name).toBe(row.address);
      expect(ipLines(), row.name).toEqual([...aloneLines, ...aloneLines, ...aloneLines, ...aloneLines]);
      // A new lookup (the next load) asks again.
      await resolve.resolveAndUpdateServerIP(vless('10.0.0.1'), resolve.sharedAddressLookup());
      expect(api.log.length, row.name).toBe(2);
    }
  });

  it('a configuration without an address does not start the lookup', async () => {
    const { api } = await sources({});
    const lookup = resolve.sharedAddressLookup();
    expect(await resolve.resolveAndUpdateServerIP('{"outbounds":[]}', lookup)).toBe('{"outbounds":[]}');
    expect(api.log).toHaveLength(0);
  });
});

describe('announcedAddress', () => {
  it('finds the first announcement of a text', () => {
    expect(resolve.announcedAddress('hello\nServer IP:\t 10.1.2.3 and Current 10.9.9.9')).toBe('10.1.2.3');
    expect(resolve.announcedAddress('Current:<code>10.1.2.4</code>')).toBe('10.1.2.4');
    expect(resolve.announcedAddress('Current :10.1.2.5')).toBe('10.1.2.5');
    expect(resolve.announcedAddress('Current: 300.1.1.1 then New IP 10.1.2.6')).toBe('10.1.2.6');
  });
});
