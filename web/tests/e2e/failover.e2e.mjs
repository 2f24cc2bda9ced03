// The endpoint failover in Chromium's own fetch, as a table of scenarios:
// each domain base up, refusing, hanging or erroring, the resolver answering
// well, emptily or with hostile data. Listeners: api, base2, base3 (domain
// bases), addr (the address base on 127.0.0.1), doh (the resolver).
import { assert, test } from './harness.mjs';

const A = (ip) => ({ name: 'backend.test.', type: 1, TTL: 60, data: ip });
const MODES = {
  up: { mode: 'up' },
  refuse: { mode: 'refuse' },
  hang: { mode: 'hang' },
  error: { mode: 'html500' },
  down: { mode: 'status', status: 503 },
};

const ROWS = [
  { name: 'every base up: the first wins', bases: ['up', 'up', 'up'], wins: 'api', how: 'domain' },
  { name: 'first refusing: the second wins', bases: ['refuse', 'up', 'up'], wins: 'base2', how: 'domain' },
  { name: 'hanging and erroring: the third wins', bases: ['hang', 'error', 'up'], wins: 'base3', how: 'domain' },
  { name: 'domains down, resolver good: the resolved address', bases: ['down', 'refuse', 'error'], dns: [A('127.0.0.1')], wins: 'addr', how: 'DoH-resolved IP', resolved: '127.0.0.1' },
  { name: 'domains down, resolver empty: the fallback address', bases: ['down', 'down', 'down'], dns: [], wins: 'addr', how: 'fallback IP' },
  { name: 'domains down, resolver hostile: the fallback address', bases: ['down', 'down', 'down'],
    dns: [A('evil.example'), A('<img src=x onerror="window.__xss=1">'), A('127.0.0.1:1'), { type: 5, data: 'x.' }], wins: 'addr', how: 'fallback IP' },
  { name: 'nothing answers: the first base stays', bases: ['refuse', 'refuse', 'refuse'], addr: 'refuse', wins: null },
];

for (const row of ROWS) {
  test(`failover (browser fetch): ${row.name}`, async ({ open, run }) => {
    const b = run.backend;
    const roles = ['api', 'base2', 'base3'];
    for (const [i, m] of row.bases.entries()) await b.setMode(roles[i], MODES[m]);
    if (row.addr) await b.setMode('addr', MODES[row.addr]);
    if (row.dns) {
      for (const path of ['/dns-query', '/resolve']) {
        b.script({ listener: 'doh', method: 'GET', path, body: { Status: 0, Answer: row.dns }, headers: { 'Content-Type': 'application/dns-json' } });
      }
    }
    const lines = [];
    const { page } = await open({
      waitReady: true,
      beforeGoto: (p) => p.on('console', (m) => lines.push(m.text())),
    });
    const base = (role) => `${b.urls[role]}/api/v1`;
    const wanted = row.wins ? base(row.wins) : null;
    const done = (l) => l.startsWith('[API] ✅ Connected via') || l.startsWith('[API] ❌ All endpoints unreachable');
    const end = Date.now() + 60000;
    while (!lines.some(done) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
    const stored = await page.evaluate(() => [localStorage.getItem('talvex_api_base'), localStorage.getItem('talvex_resolved_ip')]);
    if (wanted) {
      assert.ok(lines.includes(`[API] ✅ Connected via ${row.how}: ${wanted}`), lines.join('\n'));
      assert.equal(stored[0], wanted);
    } else {
      assert.ok(lines.includes('[API] ❌ All endpoints unreachable — server list will use cache only'), lines.join('\n'));
      assert.equal(stored[0], null);
    }
    assert.equal(stored[1], row.resolved ?? null);
    // Domain bases are probed strictly in order, each once.
    const health = b.log.filter((r) => r.method === 'GET' && r.path === '/api/v1/health').map((r) => r.listener);
    // (a refusing listener sees no request).
    const firstUp = row.bases.indexOf('up');
    const probed = roles.slice(0, firstUp >= 0 ? firstUp + 1 : 3).filter((_, i) => row.bases[i] !== 'refuse');
    assert.deepEqual(health.slice(0, probed.length), probed);
    if (row.dns) {
      const asked = b.log.filter((r) => r.listener === 'doh' && r.method === 'GET');
      assert.equal(asked[0].query.name, new URL(b.urls.api).host);
      assert.equal(asked[0].query.type, 'A');
      assert.equal(asked[0].headers.accept, 'application/dns-json');
    }
  });
}
