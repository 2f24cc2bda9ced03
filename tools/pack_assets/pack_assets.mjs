#!/usr/bin/env node
// Packs a built page folder into a generated C++ source: every file as a
// Brotli record keyed by its absolute path ("/index.html", "/assets/…"), the
// CSP hash sources of every script module over its exact bytes, and per HTML
// page the hashes of its inline scripts (always empty: a page with an inline
// script or an inline event handler fails the build, because the served
// policy carries hashes and those disable 'unsafe-inline'). A page build may
// leave `page-policy.json` beside its files: the image origins its
// configuration needs in the policy ({"img-src": ["http://host:port", …]});
// it is read, not packed.
//
// Usage: node pack_assets.mjs <page-folder> <output.cpp>
// Node built-ins only.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync, renameSync, statSync, existsSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { brotliCompressSync, brotliDecompressSync, constants } from 'node:zlib';

const TEXT_EXT = /\.(html?|m?js|css|json|map|svg|txt|xml)$/i;
const SCRIPT_EXT = /\.m?js$/i;
const HTML_EXT = /\.html$/i;
const URL_ATTRS = new Set(['href', 'src', 'action', 'formaction', 'xlink:href', 'data', 'poster']);
const PAGE_POLICY_KEY = '/page-policy.json';
// One plain-HTTP origin, nothing that could end or extend a policy directive.
const PLAIN_ORIGIN = /^http:\/\/([a-z0-9-]+(\.[a-z0-9-]+)*|\[[0-9a-f:.]+\])(:[0-9]{1,5})?$/;

function fail(msg) {
  process.stderr.write(`pack_assets: ${msg}\n`);
  process.exit(1);
}

// Regular files under `root`, as keys, in byte order of the key.
function listFiles(root) {
  const out = [];
  const walk = (dir, prefix) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      const st = statSync(full);
      if (st.isDirectory()) walk(full, `${prefix}/${name}`);
      else if (st.isFile()) out.push({ key: `${prefix}/${name}`, full });
    }
  };
  walk(root, '');
  const bytes = (s) => Buffer.from(s, 'utf8');
  return out.sort((a, b) => Buffer.compare(bytes(a.key), bytes(b.key)));
}

export function cspHash(buf) {
  return `'sha256-${createHash('sha256').update(buf).digest('base64')}'`;
}

// Reports inline code of an HTML text: inline scripts, on…= attributes and
// javascript: URLs. A small tokenizer, so text and quoted values are not
// mistaken for markup.
export function inlineCodeProblems(html) {
  const problems = [];
  const lower = html.toLowerCase();
  const isSpace = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';
  let i = 0;
  while (i < html.length) {
    const lt = html.indexOf('<', i);
    if (lt < 0) break;
    if (html.startsWith('<!--', lt)) {
      const end = html.indexOf('-->', lt + 4);
      i = end < 0 ? html.length : end + 3;
      continue;
    }
    const c1 = html[lt + 1] ?? '';
    if (c1 === '!' || c1 === '?' || c1 === '/') {
      const end = html.indexOf('>', lt);
      i = end < 0 ? html.length : end + 1;
      continue;
    }
    if (!/[a-zA-Z]/.test(c1)) {
      i = lt + 1;
      continue;
    }
    let j = lt + 1;
    while (j < html.length && /[a-zA-Z0-9-]/.test(html[j])) j++;
    const tag = lower.slice(lt + 1, j);
    const attrs = {};
    for (;;) {
      while (j < html.length && (isSpace(html[j]) || html[j] === '/')) j++;
      if (j >= html.length || html[j] === '>') break;
      const start = j;
      while (j < html.length && !isSpace(html[j]) && !'/>='.includes(html[j])) j++;
      if (j === start) j++; // a stray character such as a lone "="
      const name = lower.slice(start, j);
      while (j < html.length && isSpace(html[j])) j++;
      let value = '';
      if (html[j] === '=') {
        j++;
        while (j < html.length && isSpace(html[j])) j++;
        const q = html[j];
        if (q === '"' || q === "'") {
          const end = html.indexOf(q, j + 1);
          value = html.slice(j + 1, end < 0 ? html.length : end);
          j = end < 0 ? html.length : end + 1;
        } else {
          const vs = j;
          while (j < html.length && !isSpace(html[j]) && html[j] !== '>') j++;
          value = html.slice(vs, j);
        }
      }
      if (name) attrs[name] = value;
      if (/^on[a-z]/.test(name)) problems.push(`inline event handler "${name}" on <${tag}>`);
      if (URL_ATTRS.has(name) && /^\s*javascript:/i.test(value)) problems.push(`javascript: URL in "${name}" on <${tag}>`);
    }
    i = j + 1;
    if (['script', 'style', 'textarea', 'title'].includes(tag)) {
      const close = lower.indexOf(`</${tag}`, i);
      const body = html.slice(i, close < 0 ? html.length : close);
      if (tag === 'script' && !('src' in attrs) && body.trim() !== '') problems.push('inline script');
      i = close < 0 ? html.length : close;
    }
  }
  return problems;
}

function cString(s) {
  let out = '"';
  for (const b of Buffer.from(s, 'utf8')) {
    const ch = String.fromCharCode(b);
    if (b >= 0x20 && b < 0x7f && ch !== '"' && ch !== '\\') out += ch;
    else out += `\\${b.toString(8).padStart(3, '0')}`;
  }
  return `${out}"`;
}

function byteArray(name, buf) {
  const lines = [];
  for (let i = 0; i < buf.length; i += 24) lines.push(`  ${Array.from(buf.subarray(i, i + 24)).join(',')},`);
  return `alignas(8) const unsigned char ${name}[] = {\n${lines.join('\n')}\n};\n`;
}

export function imageOriginsOf(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    fail(`${PAGE_POLICY_KEY}: ${e.message}`);
  }
  const list = parsed?.['img-src'];
  if (!Array.isArray(list)) fail(`${PAGE_POLICY_KEY}: "img-src" is not a list`);
  for (const o of list) {
    if (typeof o !== 'string' || !PLAIN_ORIGIN.test(o)) fail(`${PAGE_POLICY_KEY}: not a plain http origin: ${JSON.stringify(o)}`);
  }
  return list;
}

export function pack(root) {
  if (!existsSync(root) || !statSync(root).isDirectory()) fail(`${root} is not a folder`);
  const files = listFiles(root);
  const records = [];
  const hashes = [];
  const pages = [];
  let imageOrigins = [];
  for (const { key, full } of files) {
    const raw = readFileSync(full);
    if (key === PAGE_POLICY_KEY) {
      imageOrigins = imageOriginsOf(raw.toString('utf8'));
      continue;
    }
    if (HTML_EXT.test(key)) {
      const problems = inlineCodeProblems(raw.toString('utf8'));
      if (problems.length) fail(`${key}: ${problems.join('; ')} (the served policy allows no inline code)`);
      pages.push(key);
    }
    if (SCRIPT_EXT.test(key)) hashes.push(cspHash(raw));
    const packed = brotliCompressSync(raw, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_MODE]: TEXT_EXT.test(key) ? constants.BROTLI_MODE_TEXT : constants.BROTLI_MODE_GENERIC,
        [constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
      },
    });
    if (!brotliDecompressSync(packed).equals(raw)) fail(`${key}: Brotli round trip differs`);
    records.push({ key, packed, rawSize: raw.length });
  }
  return { records, hashes, pages, imageOrigins };
}

export function toCpp({ records, hashes, pages, imageOrigins = [] }) {
  let src = '// Generated by tools/pack_assets from the built page. Do not edit.\n';
  src += '#include "host_core/assets.h"\n\nnamespace {\n\n';
  records.forEach((r, i) => (src += byteArray(`kAsset${i}`, r.packed)));
  src += '\n}  // namespace\n\n';
  src += 'const velmora::EmbeddedAssets& velmora::embedded_assets() {\n';
  src += '  static const velmora::EmbeddedAssets table{\n    {\n';
  records.forEach((r, i) => {
    src += `        {${cString(r.key)}, kAsset${i}, sizeof kAsset${i}, ${r.rawSize}u},\n`;
  });
  src += '    },\n    {\n';
  for (const h of hashes) src += `        ${cString(h)},\n`;
  src += '    },\n    {\n';
  for (const p of pages) src += `        {${cString(p)}, {}},\n`;
  src += '    },\n    {\n';
  for (const o of imageOrigins) src += `        ${cString(o)},\n`;
  src += '    },\n  };\n  return table;\n}\n';
  return src;
}

const isMain = process.argv[1] && import.meta.url === pathToFileURL(realpathSync(process.argv[1])).href;
if (isMain) {
  const [root, out] = process.argv.slice(2);
  if (!root || !out) fail('usage: node pack_assets.mjs <page-folder> <output.cpp>');
  const src = toCpp(pack(root));
  // Rewrite only on change, so an unchanged page does not rebuild the table.
  if (!existsSync(out) || readFileSync(out, 'utf8') !== src) {
    writeFileSync(`${out}.tmp`, src);
    renameSync(`${out}.tmp`, out);
  }
}
