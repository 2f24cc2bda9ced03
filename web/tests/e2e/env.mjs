// The fake backend's loopback listeners (port 0: any free port, so parallel
// runs never collide) and the build-time settings of the test build, made
// from the addresses the listeners got. Areas add their roles here.
export const BACKEND_LISTENERS = {
  api: '127.0.0.1:0',
  // The endpoint failover: two more domain bases, an address base, a resolver.
  base2: '127.0.0.1:0',
  base3: '127.0.0.1:0',
  addr: '127.0.0.1:0',
  doh: '127.0.0.1:0',
};

// urls: { role: 'http://127.0.0.1:PORT' } as the fake backend reports them.
export function testEnv(urls) {
  const api = urls.api;
  const addrPort = new URL(urls.addr).port;
  return {
    VITE_BACKEND_HOST: new URL(api).host,
    VITE_API_BASES: `${api}/api/v1,${urls.base2}/api/v1,${urls.base3}/api/v1`,
    // address-based bases (resolved, cached, fallback 127.0.0.1) land on the address listener
    VITE_IP_API_BASES: `http://{ip}:${addrPort}/api/v1`,
    VITE_FALLBACK_ADDRESSES: '127.0.0.1',
    VITE_FAILOVER_RESOLVERS: `${urls.doh}/dns-query,${urls.doh}/resolve,${urls.doh}/resolve`,
    VITE_ADDRESS_RESOLVERS: `${api}/resolve,${api}/dns-query`,
    VITE_UPDATE_MANIFEST_URL: `${api}/landing/version.json`,
    // the update manifest's two addresses: the API listener, then the second base's
    VITE_UPDATE_MANIFEST_URLS: `${api}/landing/version.json,${urls.base2}/landing/version.json`,
    VITE_PUBLIC_IP_URL: `${api}/ip`,
    VITE_PROXY_CONTROL_API: `${api}/proxy-control`,
    // The payment modal's bank card.
    VITE_BANK_NAME: 'Test Bank',
    VITE_BANK_SWIFT: 'TESTXX00',
    VITE_BANK_ACCOUNT: '123-456',
    VITE_BANK_HOLDER: 'TEST HOLDER',
    VITE_BANK_COUNTRY: 'Testland',
    VITE_BANK_CURRENCIES: 'USD,JPY',
  };
}

// Endpoint modules of the fake backend (each `export default function (backend) {...}`).
export const ENDPOINT_MODULES = ['../../../tests/fakes/backend/rest-api.mjs', '../../../tests/fakes/backend/admin-api.mjs'];
