// The keyed list: which elements a redraw keeps, makes and moves, counted as
// document mutations; equal records (a message sent twice) each keep their
// own element; a render that throws leaves the list as it was.
import { describe, expect, it } from 'vitest';
import { drawKeyed, forgetKeyed } from '../../src/ui/keyedList.js';

const render = (made) => (r) => {
  made.push(r);
  const li = document.createElement('li');
  li.textContent = r;
  return li;
};
const texts = (ul) => [...ul.children].map((c) => c.textContent);

function mutations(node, fn) {
  const records = [];
  const observer = new MutationObserver((r) => records.push(...r));
  observer.observe(node, { childList: true, subtree: true, characterData: true, attributes: true });
  const changed = fn();
  records.push(...observer.takeRecords());
  observer.disconnect();
  return { changed, added: records.reduce((n, r) => n + r.addedNodes.length, 0), removed: records.reduce((n, r) => n + r.removedNodes.length, 0) };
}

describe('drawKeyed', () => {
  it.each([
    // from, to, records rendered anew, elements added and removed (a move is one of each)
    ['the same records', ['a', 'b', 'c'], ['a', 'b', 'c'], [], 0, 0],
    ['one appended', ['a', 'b'], ['a', 'b', 'c'], ['c'], 1, 0],
    ['one dropped from the middle', ['a', 'b', 'c'], ['a', 'c'], [], 0, 1],
    ['one changed in place', ['a', 'b', 'c'], ['a', 'B', 'c'], ['B'], 1, 1],
    ['one put in front', ['a', 'b'], ['z', 'a', 'b'], ['z'], 1, 0],
    ['equal records, one more of them', ['ok', 'ok'], ['ok', 'ok', 'ok'], ['ok'], 1, 0],
    ['the last moved to the front', ['a', 'b', 'c'], ['c', 'a', 'b'], [], 1, 1],
  ])('%s', (_n, from, to, fresh, added, removed) => {
    const ul = document.createElement('ul');
    drawKeyed(ul, from, (r) => r, render([]));
    const kept = new Map([...ul.children].map((c) => [c, c.textContent]));
    const made = [];
    const m = mutations(ul, () => drawKeyed(ul, to, (r) => r, render(made)));
    expect(texts(ul)).toEqual(to);
    expect(made).toEqual(fresh);
    expect([m.added, m.removed]).toEqual([added, removed]);
    expect(m.changed).toBe(added + removed > 0);
    // Kept elements are the ones drawn before, never copies.
    expect([...ul.children].filter((c) => kept.has(c))).toHaveLength(to.length - fresh.length);
  });

  it('removes what it did not draw (an empty state), and after forgetKeyed makes every element anew', () => {
    const ul = document.createElement('ul');
    ul.append(document.createElement('p'));
    drawKeyed(ul, ['a'], (r) => r, render([]));
    expect(ul.children).toHaveLength(1);
    expect(ul.firstElementChild.tagName).toBe('LI');
    const before = ul.firstElementChild;
    forgetKeyed(ul);
    drawKeyed(ul, ['a'], (r) => r, render([]));
    expect(ul.firstElementChild).not.toBe(before);
  });

  it('a render that throws leaves the list and what it remembers as they were', () => {
    const ul = document.createElement('ul');
    drawKeyed(ul, ['a', 'b'], (r) => r, render([]));
    const before = [...ul.children];
    expect(() => drawKeyed(ul, ['a', 'x', 'b'], (r) => r, (r) => { if (r === 'x') throw new TypeError('bad record'); return render([])(r); }))
      .toThrow('bad record');
    expect([...ul.children]).toEqual(before);
    const made = [];
    drawKeyed(ul, ['a', 'b'], (r) => r, render(made));
    expect(made).toEqual([]);
  });
});
