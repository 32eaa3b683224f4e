// The reference results: what the npm package whatwg-url (the standard's reference
// implementation) makes of an input against an optional base, in the format of the Web
// Platform Tests' urltestdata.json, which url-conformance reads.
"use strict";

let whatwgUrl;
try {
  whatwgUrl = require("whatwg-url");
} catch (error) {
  console.error("the npm package whatwg-url is missing: run tools/install-deps (npm install)");
  process.exit(1);
}

function expectation(input, base = null) {
  const entry = { input, base };
  let url;
  try {
    url = base === null ? new whatwgUrl.URL(input) : new whatwgUrl.URL(input, base);
  } catch {
    entry.failure = true;
    return entry;
  }
  for (const field of ["href", "origin", "protocol", "username", "password", "host", "hostname",
    "port", "pathname", "search", "hash"]) {
    entry[field] = url[field];
  }
  return entry;
}

// JSON with one case per line, readable in a diff.
function toJSON(items) {
  return `[\n${items.map(item => `  ${JSON.stringify(item)}`).join(",\n")}\n]\n`;
}

module.exports = { expectation, toJSON };
