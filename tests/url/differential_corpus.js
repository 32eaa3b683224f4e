// Builds the differential corpus: several thousand addresses of the kinds the program meets,
// absolute and relative, each with what the reference implementation (whatwg-url) makes of it.
// The corpus is deterministic (a fixed seed); the expectations come from whatwg-url at test
// time. Usage: node differential_corpus.js OUTPUT.json
"use strict";

const fs = require("fs");
const { expectation, toJSON } = require("./reference.js");

// mulberry32: a small deterministic generator, so every run builds the same corpus.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = generator(0x4b455354);  // "KEST"
const pick = list => list[Math.floor(random() * list.length)];

// --- The product origin and its parts ----------------------------------------------------------

const productOrigins = [
  "https://kestol.example",
  "https://kestol.example/",
  "https://kestol.example:443",
  "https://kestol.example:0443",
  "https://kestol.example:8443",
  "https://KESTOL.Example",
  "HTTPS://kestol.example",
  "https://kestol.example.",
  "https://www.kestol.example",
  "https://app.kestol.example:444",
  "http://kestol.example",
  "http://kestol.example:80",
  "http://kestol.example:443",
  "https://user@kestol.example",
  "https://user:secret@kestol.example",
  "https://:secret@kestol.example",
  "https://kestol.example:",
  "https:kestol.example",
  "https:/kestol.example",
  "https:\\\\kestol.example",
  "https:///kestol.example",
  "wss://kestol.example",
  "ws://kestol.example:80",
  "http://127.0.0.1:8080",
  "http://localhost:3000",
  "http://[::1]:8080",
];

const paths = [
  "", "/", "/dashboard", "/dashboard/", "/dashboards", "/Dashboard", "/login", "/auth",
  "/auth/callback", "/api", "/api/items", "/api/items/42", "/apis", "/pricing",
  "/dashboard/reports/2024", "/favicon.ico", "/index.html", "/a/./b", "/a/../b", "/a/b/..",
  "/a/b/../../..", "/./dashboard", "/%2e/dashboard", "/%2E%2e/x", "/.%2e/x", "/dashboard/.",
  "/dashboard/..", "//dashboard", "/dashboard//x", "/a b", "/a%20b", "/café", "/caf%C3%A9",
  "/내-기록", "/日本語/ページ", "/emoji/😀", "/a\\b", "/a|b", "/a^b", "/a`b", "/a{b}",
  "/a\"b", "/a<b>", "/a'b", "/%zz", "/%", "/100%", "/a;b=c", "/a:b", "/a@b", "/~user",
  "/a?b", "/C:/x", "/..", "/.", "/x/%2e%2E/y", "/a%2fb", "/\u00a0", "/a+b", "/a$b!c",
];

const queries = [
  "", "?", "?q=1", "?next=/dashboard", "?a=1&b=2", "?q=a b", "?q='quoted'", "?q=\"x\"",
  "?q=<tag>", "?q=한국어", "?q=%zz", "?q=%41", "?q=a+b", "??", "?a=1?b=2", "?`x`", "?{}",
  "?q=caf\u00e9", "?\u0001", "?a#b", "?x=😀", "?redirect=https://kestol.example/",
];

const fragments = [
  "", "#", "#top", "#/dashboard", "#a b", "#`x`", "#<x>", "#\"x\"", "#한국어", "#%zz", "#a#b",
  "#?q", "#x=😀", "#{}", "#'x'", "#\u0007",
];

// --- Hosts --------------------------------------------------------------------------------------

const hosts = [
  // international names
  "케스톨.example", "내기록.한국", "münchen.example", "MÜNCHEN.example", "bücher.de", "faß.de",
  "日本語.jp", "пример.рф", "παράδειγμα.δοκιμή", "例え.テスト", "xn--mnchen-3ya.example",
  "XN--MNCHEN-3YA.example", "ＫＥＳＴＯＬ．ｅｘａｍｐｌｅ", "kestol。example", "éxample.com",
  "e\u0301xample.com", "ex\u00adample.com", "ǅ.com", "Ⅷ.com", "①.com", "مثال.آزمایشی",
  "xn--bcher-kva.de", "%C3%A9xample.com", "%6b%65%73%74%6f%6c.example", "%zz.example",
  "a\u200cb.com", "\u200d.com", "xn--abc.com", "xn--.com", "\ufffd.com",
  // ASCII names and their edge cases
  "kestol.example", "KESTOL.EXAMPLE", "kestol.example.", "a..b", ".kestol.example", "localhost",
  "LOCALHOST", "sub.sub.kestol.example", "under_score.example", "-lead.example",
  "trail-.example", "ab--cd.example", "a*b.example", "a b.example", "a<b.example", "a%b.example",
  "a^b.example", "a|b.example", "a\u007fb.example", "x.example:8080", "x.example:65535",
  "x.example:65536", "x.example:-1", "x.example:1a", "x.example:000080",
  // IPv4 in all the number forms
  "127.0.0.1", "127.1", "127.0.1", "2130706433", "0x7f.0.0.1", "0x7F000001", "017700000001",
  "0177.0.0.1", "0x7f.1", "1.2.3.4.", "1.2.3.4..", "256.0.0.1", "1.2.3.256", "1.2.65536",
  "1.16777216", "4294967295", "4294967296", "0x100000000", "1.2.3.4.5", "09.1.1.1", "0x", "0x.0",
  "00", "1.2.3.08", "1.2.3.0x", "foo.1.2.3.4", "1.2.3.4.foo", "foo.09", "foo.0x4", "999999999999",
  "0.0.0.0", "255.255.255.255",
  // IPv6
  "[::1]", "[0:0:0:0:0:0:0:1]", "[::]", "[1:2:3:4:5:6:7:8]", "[2001:db8::ff00:42:8329]",
  "[2001:DB8:0:0:1:0:0:1]", "[::ffff:192.168.0.1]", "[::127.0.0.1]", "[1::2:0:0:3]",
  "[1:0:0:2::3]", "[0:1:0:1:0:1:0:1]", "[::1:2:3:4:5:6:7]", "[1:2:3:4:5:6:7::]", "[1:2:3:4:5:6:7:8:9]",
  "[:::1]", "[1:::2]", "[1::2::3]", "[::ffff:1.2.3]", "[::ffff:1.2.3.4.5]", "[::ffff:256.1.1.1]",
  "[::ffff:01.1.1.1]", "[12345::]", "[g::1]", "[::1", "::1]", "[]", "[::1]x", "[v1.a]",
];

// Domain names of every class that UTS #46 (as the standard's domain-to-ASCII calls it) and the
// standard's own checks after it tell apart.
const internationalHosts = [
  // A-labels: valid, invalid, empty, all-ASCII, decoding to another "xn--", mixed case
  "xn--n3h.net", "xn--ls8h.la", "xn--zca.de", "xn--nxasmq6b.example", "xn--55qw42g.example",
  "xn--", "xn--.example", "xn---", "xn--a", "xn--a-", "xn--ascii-", "xn--zz", "xn--pokxncvks",
  "a.b.c.xn--pokxncvks", "xn--mnchen", "xn--mnchen-3ya-", "xn--mnchen-3yb", "xn--xn---epa",
  "xn--xn--a-ecp", "xn--a-ecp.example", "xn--1ug.example", "xn--1ug6928ac.example",
  "xn--ss-", "xn--ü.example", "xn--é", "xn--4db.example", "xn--4db.xn--mgbh0fb",
  "xn--mgbh0fb.example", "xn--9t4b19tl4b", "xn--0.example", "xn--99999999.example",
  "xn--ggggggggggggggggggggggg", "xn--ab-", "xn--x-.example", "XN--", "XN--N3H.NET",
  "Xn--Ls8h.La", "xN--mnchen-3YA.example", "XN--ZCA", "XN--PokXncvks", "ｘｎ--n3h.net",
  "xn--n3h.xn--ls8h", "xn--fa-hia.de",
  // percent-encoded UTF-8 (valid, ill-formed, and bytes that map to dots or forbidden points)
  "%e2%98%83", "%E2%98%83.net", "%F0%9F%92%A9.la", "%C3%BC.de", "%c3%9c.de", "%ef%bc%8e",
  "a%e3%80%82b", "a%ef%bd%a1b", "%c2%ad", "%c2%adx", "%ff", "%ff.example", "%ed%a0%80.example",
  "%c0%ae.example", "%e2%80%8c", "a%e2%80%8cb", "%00", "a%00b", "%2e", "x%2ey", "%78%6e--n3h",
  "%ef%bc%a0.example", "%ef%bc%8f.example", "%e2%92%88", "%ef%bc%91.%ef%bc%92.3.4", "%e2%98",
  "%e2%98%83%", "%25e2%2598%2583",
  // symbols and emoji; mappings to ASCII, some of them to forbidden code points or dots
  "☃.net", "💩.la", "♥.example", "✓.com", "★.example", "€.example", "©.example", "™.example",
  "℡.example", "½.example", "ℌ.example", "①②.example", "⑴.example", "a＄b.example",
  "＠.example", "a＠b", "／.example", "﹖.example", "﹕", "⒈example", "a\u2024b.example",
  "👨\u200d👩\u200d👧.example", "🇰🇷.example", "ⓚⓔⓢⓣⓞⓛ.example", "ℝ.example", "Ω.example",
  "ⅷ", "¼", "＜.example", "a％b.example", "a＃b", "＼", "^.example", "é^.example", "é|.example",
  "é%.example", "é\u007f.example", "é'.example", "é_.example", "é!.example", "é*.example",
  "é$.example", "é(.example", "é~.example", "é=.example", "é,.example", "é&.example",
  "ab--é.example", "-é.example", "é-.example", "é--.example", "xn--é.example",
  // case, normalisation, ignored and deviation code points, dots of other scripts
  "ÄÖÜ.example", "İ.com", "K.example", "ǅ", "ẞ.de", "ß.de", "ς.gr", "Σ.gr", "e\u0301.example",
  "\u0301a.example", "a\u00adb.example", "\ufeffkestol.example", "\u034f.example",
  "\u3164.example", "\u115f.example", "\u0378.example", "\ue000.example", "\ufffd",
  "é..example", ".é", "é.", "é。", "é．", "é｡example", "é\u3002\u3002", "\u3002", "．",
  "l·l.cat", "\u0375.example", "\u30fb.example", "\u0640.example", "한국어.한국",
  "\u1100\u1161.example", "ﾊﾟ.example", "ａｂｃ．ｅｘａｍｐｌｅ", "é" + "a".repeat(70) + ".example",
  "a".repeat(64) + ".é", "é".repeat(300), "a.".repeat(130) + "é",
  // right-to-left labels: the bidi rule over the whole domain
  "مثال.example", "a.مثال", "مثال1.com", "1مثال.com", "אבג.com", "אבג1.com", "א1ב.com",
  "ab.א", "aא.com", "א.1", "1.א", "א\u0661.com", "א1\u0661.com", "\u05d0\u05b4.com",
  "\u05d0a.com", "\u05d0-.com", "-\u05d0.com", "a\u0300.\u05d0", "\u0627\u0661.com",
  "\u0627\u06f1.com", "\u0627\u0661\u06f1.com", "\u05d0.\u0661", "\u0661.example",
  "\u0627 .com", "a.b.\u05d0\u05d1", "\u05d0\u200c.com", "\u202e.com", "\u200f.com",
  // joiners: ContextJ after a virama, in Arabic joining context, and alone
  "a\u200cb.example", "a\u200db.example", "\u0915\u094d\u200c\u0937.example",
  "\u0915\u094d\u200d\u0937.example", "\u0628\u200c\u0628.example",
  "\u0628\u200c.example", "\u200c\u0628.example", "\u0628\u200d\u0628.example",
  "\u200c", "\u200d", "a\u094d\u200c.example",
  // IPv4-looking last labels, after mapping and decoding
  "a.1", "a.0x1", "a.0X1", "a.09", "a.0x", "x.1.2.3.4", "é.1", "é.0x7f", "１２７.０.０.１",
  "１２７．０．０．１", "0x7f.0.0.１", "a.０ｘ１", "①.②.③.④", "①⑨②.①⑥⑧.0.1", "127.0.0.1\u3002",
  "127。0。0。1", "\u0663.\u0661", "1.2.3.xn--n3h", "xn--n3h.1", "xn--n3h.0x1", "%31.%32",
  "%ef%bc%91", "1.2.3.4%2e", "0x%ef%bc%96%ef%bc%95", "4294967295。", "ⅰ.ⅱ",
];

const hostSchemes = ["https", "http", "ws", "ftp", "file", "kestol", "foo"];

// --- Non-special schemes the program meets -----------------------------------------------------

const opaqueAddresses = [
  "mailto:support@kestol.example", "mailto:Support@Kestol.Example?subject=Hello World",
  "mailto:a@b.example,c@d.example", "MAILTO:x@y.example", "mailto:", "mailto:?body=hi",
  "mailto:%E2%9C%89@kestol.example", "mailto:✉@kestol.example", "mailto:a b@c",
  "mailto:x@y#frag", "mailto:x@y?subject=a b#c d", "mailto://x@y", "mailto:/x", "mailto:x@y ",
  "mailto:x@y ?q", "mailto:x@y #f", "mailto:a  b ?c", "mailto:\u0001x", "mailto:x@y?q=\"'<>",
  "about:blank", "about:blank#x", "about:blank?x", "ABOUT:BLANK", "about:srcdoc", "about:",
  "about:blank/", "about://blank", "about:blank ", "about:Blank",
  "data:,", "data:,Hello%2C%20World!", "data:text/plain;base64,SGVsbG8=",
  "data:text/html,<h1>Hi</h1>", "data:text/html,<p class=\"a\">x</p>", "data:,a b",
  "data:,a#b", "data:,a?b", "data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'/>",
  "DATA:,x", "data:,한국어", "data://x/y", "data:text/plain,  spaced  ",
  "blob:https://kestol.example/0d2f3b24-6c1e-4a8f-9b3c-5a1d2e3f4a5b",
  "blob:https://kestol.example:443/uuid", "blob:https://kestol.example:8443/uuid",
  "blob:http://localhost:3000/uuid", "blob:null/uuid", "blob:kestol://localhost/uuid",
  "blob:file:///tmp/x", "blob:blob:https://kestol.example/uuid", "blob:", "blob:https://",
  "blob:ftp://kestol.example/x", "blob:about:blank", "BLOB:https://kestol.example/u",
  "blob:https://kestol.example/u#frag", "blob:https://KESTOL.example/u?q",
  "blob:ws://kestol.example/x", "blob:data:,x",
  "tel:+82-2-123-4567", "tel:+1 (555) 010-0000", "TEL:123",
  "javascript:alert(1)", "javascript:void(0)", "urn:isbn:0451450523", "news:comp.lang",
  "sms:+821012345678?body=hi", "web+kestol:x", "ext+a.b-c:x", "a1:x", "a:b:c",
];

const customAddresses = [
  "kestol://localhost", "kestol://localhost/", "kestol://localhost/index.html",
  "kestol://LOCALHOST/", "KESTOL://localhost/", "kestol://localhost:8080/",
  "kestol://localhost/dashboard?x=1#y", "kestol://localhost//a", "kestol://localhost/a/../b",
  "kestol://localhost/a/%2e%2E/b", "kestol://localhost/a\\b", "kestol://localhost/ä",
  "kestol://user:pw@localhost/", "kestol://", "kestol:///x", "kestol:/x", "kestol:x",
  "kestol://localhost:/", "kestol://localhost:99999/", "kestol://loc%41lhost/",
  "kestol://케스톨/", "kestol://[::1]/", "kestol://[::1/", "kestol://a b/", "kestol://a<b/",
  "kestol://127.0.0.1/", "kestol://0x7f.1/", "kestol:/.//x", "kestol:/..//x",
  "kestol://localhost/?q='x'", "kestol://localhost#", "kestol://localhost?",
  "kestol://%/", "kestol://a%zz/", "kestol://a^b/", "kestol://a|b/",
];

// --- Relative inputs and their bases -----------------------------------------------------------

const bases = [
  "https://kestol.example/",
  "https://kestol.example/dashboard/reports?tab=1#top",
  "https://user:pw@kestol.example:8443/a/b/c",
  "kestol://localhost/index.html",
  "kestol://localhost",
  "file:///C:/Users/kestol/",
  "file://server/share/dir/file.txt",
  "mailto:support@kestol.example",
  "about:blank",
  "data:,x",
  "foo:/a/b",
];

const relatives = [
  "", " ", "/dashboard", "dashboard", "./dashboard", "../dashboard", "../../..", "..", ".",
  "./", "?", "?q=1", "#", "#top", "//other.example/p", "///x", "\\dashboard", "\\\\other\\x",
  "//", "/", "a/b/../c", "a?b#c", "https:dashboard", "https:/dashboard", "https://x/",
  "http:dashboard", "kestol:x", "kestol:/x", "kestol:", "foo:bar", "C:/x", "C|/x", "/C:/x",
  "C:", "/c|", "c:\\x", "file:x", "file:/x", "file://host/x", "file:///C:/x/../..",
  "//localhost/x", "%2e%2e/x", ".%2E/x", "x/%2e/y", "a b", "\t/x\n", " /x ", "\u0001/x\u0002",
  "é", "?é", "#é", "/한국어/", "//케스톨.example/", "//[::1]/", "//user@/", "//@host/",
  "//:@host/", "//a:b@c:d/", "dashboard#frag", "../a?b#c", "/../x", "/./x", "//x:8443",
  "https://kestol.example:443/dashboard",
];

// --- Odd spacing and encodings ------------------------------------------------------------------

const spacing = [" ", "\t", "\n", "\r", "\u0000", "\u0001", "\u001f", "  \t", "\u000b", "\u000c"];

function mutate(input) {
  const cps = Array.from(input);
  switch (Math.floor(random() * 6)) {
    case 0:  // leading and trailing C0 control or space
      return pick(spacing) + input + pick(spacing);
    case 1: {  // a tab or newline anywhere
      const at = Math.floor(random() * (cps.length + 1));
      cps.splice(at, 0, pick(["\t", "\n", "\r", "\r\n"]));
      return cps.join("");
    }
    case 2:  // upper-case letters
      return cps.map(c => (random() < 0.3 ? c.toUpperCase() : c)).join("");
    case 3:  // slashes as backslashes
      return input.replace(/\//g, () => (random() < 0.5 ? "\\" : "/"));
    case 4: {  // a character that needs encoding, after the authority (see hosts above)
      const authority = /^[A-Za-z][A-Za-z0-9+.-]*:[\/\\]*[^/\\?#]*/u.exec(input);
      const from = authority ? Array.from(authority[0]).length : 0;
      const ch = pick([" ", "%", "%2", "%41", "é", "😀", "\u007f", "\"", "'", "<", "`", "^", "{",
        "|", "\u00a0", "\ufeff"]);
      if (from >= cps.length) return `${input}/${ch}`;
      cps.splice(from + 1 + Math.floor(random() * (cps.length - from)), 0, ch);
      return cps.join("");
    }
    default: {  // a space inside
      const at = Math.floor(random() * (cps.length + 1));
      cps.splice(at, 0, " ");
      return cps.join("");
    }
  }
}

// --- Assembly ------------------------------------------------------------------------------------

const cases = [];
const seen = new Set();
function add(input, base = null) {
  const key = JSON.stringify([input, base]);
  if (seen.has(key)) return;
  seen.add(key);
  cases.push([input, base]);
}

for (const origin of productOrigins) {
  for (const path of paths) add(origin + path + pick(queries) + pick(fragments));
}
for (let i = 0; i < 1500; ++i) {
  add(pick(productOrigins) + pick(paths) + pick(queries) + pick(fragments));
}
for (const host of [...hosts, ...internationalHosts]) {
  for (const scheme of hostSchemes) add(`${scheme}://${host}/${pick(["", "x", "a/b"])}`);
  add(`https://user:pw@${host}:8443/p?q#f`);
}
for (const address of opaqueAddresses) add(address);
for (const address of customAddresses) add(address);
for (const base of bases) {
  for (const relative of relatives) add(relative, base);
}
for (const path of paths) add(path, pick(bases));
const absolute = cases.filter(([, base]) => base === null).map(([input]) => input);
for (let i = 0; i < 1200; ++i) add(mutate(pick(absolute)));
for (let i = 0; i < 400; ++i) add(mutate(pick(relatives)), pick(bases));

const output = process.argv[2];
if (!output) {
  console.error("usage: node differential_corpus.js OUTPUT.json");
  process.exit(2);
}
const items = [`Differential corpus: ${cases.length} addresses, expectations from whatwg-url`];
for (const [input, base] of cases) items.push(expectation(input, base));
fs.writeFileSync(output, toJSON(items));
console.log(`wrote ${cases.length} cases to ${output}`);
