// The policy header exactly as the host serves it: the manifest's policy text
// (read from the host sources, one source of truth) completed with one hash
// per script module of the build.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const ROOT = new URL('../../../', import.meta.url).pathname;

export function manifestPolicy() {
  const header = readFileSync(join(ROOT, 'src/host/manifest.h'), 'utf8');
  const source = readFileSync(join(ROOT, 'src/host/manifest.cpp'), 'utf8');
  const consts = {};
  for (const m of header.matchAll(/constexpr\s+const\s+char\s*\*\s*(k\w+)\s*=\s*"([^"]*)"/g)) consts[m[1]] = m[2];
  const body = source.match(/std::string\s+content_security_policy\s*\(\s*\)\s*\{([\s\S]*?)\n\}/);
  if (!body) throw new Error('content_security_policy() not found in src/host/manifest.cpp');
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

// The completion of the asset server: hashes appended to script-src.
export function servedPolicy(distDir) {
  const hashes = scriptHashes(distDir);
  return manifestPolicy().split(';').map((d) => d.trim()).filter(Boolean).map((d) => {
    const [name] = d.split(' ');
    return name === 'script-src' && hashes.length ? `${d} ${hashes.join(' ')}` : d;
  }).join('; ');
}
