// The reference results: what the npm package whatwg-url (the standard's reference
// implementation) makes of an input against an optional base, in the format of the Web
// Platform Tests' urltestdata.json, which url-conformance reads.
//
// Where the reference knowingly differs from the library (known_differences.json: each address
// with the reason and the answer it is checked against), that answer takes the reference's
// place and the entry carries the reason as "knownDifference". An address the reference
// answers as recorded is no difference any more, and stops the run until its entry is removed.
"use strict";

const fs = require("fs");
const path = require("path");

let whatwgUrl;
try {
  whatwgUrl = require("whatwg-url");
} catch (error) {
  console.error("the npm package whatwg-url is missing: run tools/install-deps (npm install)");
  process.exit(1);
}

const knownDifferencesFile = path.join(__dirname, "known_differences.json");

function readKnownDifferences() {
  const { reasons, cases } = JSON.parse(fs.readFileSync(knownDifferencesFile, "utf8"));
  const byAddress = new Map();
  for (const entry of cases) {
    if (!(entry.reason in reasons)) {
      throw new Error(`${knownDifferencesFile}: ${JSON.stringify(entry.input)} names no listed reason`);
    }
    byAddress.set(JSON.stringify([entry.input, entry.base]), entry);
  }
  return { reasons, byAddress };
}
const knownDifferences = readKnownDifferences();

function referenceExpectation(input, base) {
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

function expectation(input, base = null) {
  const reference = referenceExpectation(input, base);
  const known = knownDifferences.byAddress.get(JSON.stringify([input, base]));
  if (known === undefined) return reference;
  const { reason, ...answer } = known;
  const same = Object.keys(answer).every(field => reference[field] === answer[field]);
  if (same) {
    throw new Error(`whatwg-url now answers ${JSON.stringify(input)} as ${knownDifferencesFile} ` +
      "records it: remove the entry");
  }
  return { ...answer, knownDifference: knownDifferences.reasons[reason] };
}

// JSON with one case per line, readable in a diff.
function toJSON(items) {
  return `[\n${items.map(item => `  ${JSON.stringify(item)}`).join(",\n")}\n]\n`;
}

module.exports = { expectation, toJSON };
