// Compiles each corpus pattern (constructor string, no base) with urlpattern-polyfill and
// tests it against the entry's inputs. Usage: node pattern_oracle.js <corpus.json>
// Corpus: [{ "pattern": "...", "inputs": ["...", ...] }]; answer, one per entry:
// { ok: true, components: {protocol, ...}, results: [bool, ...] } or { ok: false }.
'use strict';
const fs = require('fs');
const { URLPattern } = require('urlpattern-polyfill/urlpattern');
const names = ['protocol', 'username', 'password', 'hostname', 'port', 'pathname', 'search', 'hash'];
const corpus = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = corpus.map(({ pattern, inputs }) => {
  let p;
  try {
    p = new URLPattern(pattern);
  } catch (e) {
    return { ok: false };
  }
  const components = {};
  for (const n of names) components[n] = p[n];
  return { ok: true, components, results: inputs.map((i) => p.test(i)) };
});
process.stdout.write(JSON.stringify(out));
