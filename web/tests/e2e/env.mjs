// Build-time settings of the test build and the fake backend's fixed
// loopback listeners that they point at. Areas add their roles here.
export const BACKEND_LISTENERS = {
  api: '127.0.0.1:18787',
};

const api = `http://${BACKEND_LISTENERS.api}`;

export const TEST_ENV = {
  VITE_BACKEND_HOST: '127.0.0.1:18787',
  VITE_API_BASES: `${api}/api/v1`,
  VITE_FALLBACK_BASES: '',
  VITE_DOH_RESOLVERS: `${api}/dns-query`,
  VITE_UPDATE_MANIFEST_URL: `${api}/landing/version.json`,
  VITE_PUBLIC_IP_URL: `${api}/ip`,
};

// Endpoint modules of the fake backend (each `export default function (backend) {...}`).
export const ENDPOINT_MODULES = [];
