// The policy header exactly as the host serves it: the manifest's policy text
// (read from the host sources, one source of truth) with the build's image
// origins added to img-src, completed with one hash per script module.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const ROOT = new URL('../../../', import.meta.url).pathname;

export function manifestPolicy() {
  const header = readFileSync(join(ROOT, 'src/host_core/manifest.h'), 'utf8');
  const source = readFileSync(join(ROOT, 'src/host_core/manifest.cpp'), 'utf8');
  const consts = {};
  for (const m of header.matchAll(/constexpr\s+const\s+char\s*\*\s*(k\w+)\s*=\s*"([^"]*)"/g)) consts[m[1]] = m[2];
  const body = source.match(/std::string\s+content_security_policy\s*\(\s*\)\s*\{([\s\S]*?)\n\}/);
  if (!body) throw new Error('content_security_policy() not found in src/host_core/manifest.cpp');
  let text = '';
  for (const m of body[1].matchAll(/"((?:[^"\\]|\\.)*)"|\b(k[A-Z]\w*)\b/g)) {
    if (m[1] !== undefined) text += m[1];
    else if (m[2] in consts) text += consts[m[2]];
    else throw new Error(`policy constant ${m[2]} not found in manifest.h`);
  }
  return text;
}

export function scriptHashes(distDir) {
  const dir = join(distDir, 'assets');
  return readdirSync(dir).filter((f) => f.endsWith('.js')).sort().map((f) => {
    const digest = createHash('sha256').update(readFileSync(join(dir, f))).digest('base64');
    return `'sha256-${digest}'`;
  });
}

// The plain-HTTP origins the build wrote beside the page (see vite.config.js).
export function imageOrigins(distDir) {
  const file = join(distDir, 'page-policy.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8'))['img-src'] : [];
}

// The host's page policy (image origins appended to img-src) and the asset
// server's completion (hashes appended to script-src).
export function servedPolicy(distDir) {
  const hashes = scriptHashes(distDir);
  const images = imageOrigins(distDir);
  return manifestPolicy().split(';').map((d) => d.trim()).filter(Boolean).map((d) => {
    const [name] = d.split(' ');
    if (name === 'script-src' && hashes.length) return `${d} ${hashes.join(' ')}`;
    if (name === 'img-src' && images.length) return `${d} ${images.join(' ')}`;
    return d;
  }).join('; ');
}
