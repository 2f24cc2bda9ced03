// Serves a built page on loopback the way the host's asset server answers:
// the completed policy on HTML, the page origin allowed, index.html for unknown paths.
import http from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { servedPolicy } from './policy.mjs';

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.json': 'application/json', '.woff2': 'font/woff2', '.ico': 'image/x-icon',
  '.otf': 'font/otf',
};

export async function servePage(distDir) {
  const policy = servedPolicy(distDir);
  const server = http.createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(distDir, path));
    if (!file.startsWith(distDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(distDir, 'index.html');
    const body = readFileSync(file);
    // The font stylesheet at /css2 has no extension (as in the host's server).
    const type = TYPES[extname(file)] || (body.subarray(0, 10).toString() === '@font-face' ? 'text/css' : 'application/octet-stream');
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type === 'text/html') headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}`;
  return { url, policy, close: () => new Promise((r) => server.close(() => r())) };
}
