// The fake backend's loopback listeners (port 0: any free port, so parallel
// runs never collide) and the build-time settings of the test build, made
// from the addresses the listeners got. Areas add their roles here.
export const BACKEND_LISTENERS = {
  api: '127.0.0.1:0',
};

// urls: { role: 'http://127.0.0.1:PORT' } as the fake backend reports them.
export function testEnv(urls) {
  const api = urls.api;
  const port = new URL(api).port;
  return {
    VITE_BACKEND_HOST: new URL(api).host,
    VITE_API_BASES: `${api}/api/v1`,
    // address-based bases and last-resort addresses land on the same loopback listener
    VITE_IP_API_BASES: `http://{ip}:${port}/api/v1`,
    VITE_FALLBACK_ADDRESSES: '127.0.0.1',
    VITE_FAILOVER_RESOLVERS: `${api}/dns-query,${api}/resolve,${api}/resolve`,
    VITE_ADDRESS_RESOLVERS: `${api}/resolve,${api}/dns-query`,
    VITE_UPDATE_MANIFEST_URL: `${api}/landing/version.json`,
    VITE_PUBLIC_IP_URL: `${api}/ip`,
    VITE_PROXY_CONTROL_API: `${api}/proxy-control`,
  };
}

// Endpoint modules of the fake backend (each `export default function (backend) {...}`).
export const ENDPOINT_MODULES = ['../../../tests/fakes/backend/rest-api.mjs'];
