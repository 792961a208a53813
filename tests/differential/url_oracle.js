// Parses each corpus entry with Node's built-in URL and prints the getters (or a failure).
// Usage: node url_oracle.js <corpus.json>   -> JSON array on stdout, one result per entry.
'use strict';
const fs = require('fs');
const corpus = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = corpus.map(({ input, base }) => {
  try {
    const u = base === null || base === undefined ? new URL(input) : new URL(input, base);
    return {
      ok: true, href: u.href, origin: u.origin, protocol: u.protocol, username: u.username,
      password: u.password, host: u.host, hostname: u.hostname, port: u.port,
      pathname: u.pathname, search: u.search, hash: u.hash,
    };
  } catch (e) {
    return { ok: false };
  }
});
process.stdout.write(JSON.stringify(out));
