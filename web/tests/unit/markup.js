// The page's markup a part at a time: a test loads the elements it works on
// (by id, each with all it holds) rather than the whole page, which jsdom
// takes a tenth of a second or more to parse.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll } from 'vitest';

const page = readFileSync(join(process.cwd(), 'index.html'), 'utf8');
const VOID = new Set(['area', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr']);
const cache = new Map();

// The outer markup of the element with this id (or the first with this
// attribute, written as in the page: 'class="sidebar-nav"'), as index.html
// writes it.
export function markupOf(id) {
  if (cache.has(id)) return cache.get(id);
  const at = page.indexOf(id.includes('=') ? ` ${id}` : ` id="${id}"`);
  if (at < 0) throw new Error(`index.html has no element ${id}`);
  const start = page.lastIndexOf('<', at);
  const tag = /^<([a-z][a-z0-9-]*)/i.exec(page.slice(start))[1].toLowerCase();
  const openEnd = page.indexOf('>', at) + 1;
  let out = null;
  if (VOID.has(tag)) {
    out = page.slice(start, openEnd);
  } else {
    const re = new RegExp(`<(/?)${tag}\\b[^>]*>`, 'gi');
    re.lastIndex = openEnd;
    let depth = 1;
    for (let m = re.exec(page); m; m = re.exec(page)) {
      depth += m[1] ? -1 : 1;
      if (depth === 0) {
        out = page.slice(start, m.index + m[0].length);
        break;
      }
    }
  }
  if (out === null) throw new Error(`index.html: element ${id} is not closed`);
  cache.set(id, out);
  return out;
}

// Each part parsed once (jsdom parses every inline style again on each
// parse, which a busy machine makes slow): a test gets a copy.
const parsed = new Map();
function parsedPart(id) {
  if (!parsed.has(id)) {
    const t = document.createElement('template');
    t.innerHTML = markupOf(id);
    parsed.set(id, t);
  }
  return parsed.get(id).content;
}

// jsdom builds its style code on the first style written or computed (a
// fifth of a second, several on a busy machine): built before a file's first
// test, in a hook of its own (its own time limit, apart from the parsing).
beforeAll(() => {
  const probe = document.createElement('div');
  probe.style.cssText = 'display: none; padding: 2px 4px; background: rgba(0, 0, 0, 0.5)';
  document.body.append(probe);
  getComputedStyle(probe).getPropertyValue('display');
  probe.remove();
});

// Parses these parts now (in a file's beforeAll), so that no test pays for it.
export function preloadMarkup(...ids) {
  for (const id of ids) parsedPart(id);
}

// Replaces the document's body with these parts of the page, in this order
// (imported rather than cloned: the copies need no adopting afterwards).
export function loadMarkup(...ids) {
  document.body.replaceChildren(...ids.map((id) => document.importNode(parsedPart(id), true)));
}
