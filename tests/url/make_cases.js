// Writes cases.json, the address library's own conformance cases: inputs chosen rule by rule
// from the WHATWG URL Standard, each confirmed against the reference implementation
// (whatwg-url), whose answers are recorded as the expectations. Run it after changing the
// lists below: node tests/url/make_cases.js tests/url/cases.json
// A string in a list starts a new group and is written as a comment; [input, base] is a case.
"use strict";

const fs = require("fs");
const { expectation, toJSON } = require("./reference.js");

const W = "https://kestol.example/";         // the product web origin
const D = "https://kestol.example/dashboard/reports?tab=1#top";
const F = "file:///C:/Users/kestol/doc.txt";
const K = "kestol://localhost/index.html";    // the local app origin's page
const N = "foo://host/a/b?q#f";               // a non-special hierarchical address

const groups = [
  "Leading and trailing C0 control or space are stripped; tab and newline are removed anywhere",
  [" https://kestol.example/ "], ["\u0000\u001f https://kestol.example/\u0001"],
  ["\thttps://kest\nol.exa\rmple/da\tshboard"], ["https://kestol.example/a b "],
  ["https://kestol.example/?a b #c d "], ["\u000b\u000chttps://kestol.example"],
  ["https://kestol.example/\u00a0"], ["h\tt\nt\rp\ts://kestol.example"], [" ", W], ["\t\n", W],
  ["https://kestol.example/#\t"], ["https://kestol.example/ \u0000"],

  "Schemes: letters first, then letters, digits, + - .; lower-cased",
  ["HTTPS://kestol.example/"], ["HtTpS://kestol.example/"], ["web+kestol:x"], ["a.b-c+d:x"],
  ["a1:x"], ["1a:x"], ["1a:x", W], ["+a:x"], ["-a:x", W], ["a_b:x"], ["a_b:x", W], [":x"],
  [":x", W], ["é:x"], ["é:x", W], ["https:"], ["foo:"], ["mailto:"], ["KESTOL://localhost/"],

  "Special schemes need a host; their slashes may be missing, doubled or backslashes",
  ["https://"], ["https:///"], ["https:kestol.example"], ["https:/kestol.example"],
  ["https:\\\\kestol.example\\a"], ["https:\\/kestol.example"], ["https:////kestol.example"],
  ["https://\\\\kestol.example"], ["http://"], ["ws:"], ["ftp://"], ["https://@kestol.example"],
  ["https://:@kestol.example"], ["https://user@"], ["https://?x"], ["https://#x"],
  ["https:kestol.example", W], ["https:/other.example", W], ["http:kestol.example", W],
  ["https:", W], ["https:?x", D], ["https:#y", D],

  "Credentials: the last @ ends them; the first : splits user from password",
  ["https://user:pass@kestol.example/"], ["https://user@kestol.example/"],
  ["https://:pass@kestol.example/"], ["https://user:@kestol.example/"],
  ["https://a@b@kestol.example/"], ["https://a:b:c@kestol.example/"],
  ["https://a@b:c@kestol.example/"], ["https://us er:pa ss@kestol.example/"],
  ["https://ü:é@kestol.example/"], ["https://a%40b:c%3Ad@kestol.example/"],
  ["https://a;b=c[d]|e^f`g{h}@kestol.example/"], ["https://a\\b@kestol.example/"],
  ["foo://a\\b@host/"], ["https://@@kestol.example/"], ["https://user:pass@/"],
  ["https://user:pass@"], ["https://user@:8080/"], ["foo://user@/"], ["foo://user:pw@host:1/"],
  ["file://user@host/"], ["https://a\"b'c<d>@kestol.example/"],

  "Domains: lower-cased; percent-decoded, then UTS #46 domain-to-ASCII (ICU)",
  ["https://KESTOL.EXAMPLE/"], ["https://kestol.example./"], ["https://kestol..example/"],
  ["https://.kestol.example/"], ["https://%6b%65%73%74%6f%6c.example/"],
  ["https://k%45stol.example/"], ["https://케스톨.example/"], ["https://내기록.한국/"],
  ["https://münchen.example/"], ["https://MÜNCHEN.example/"], ["https://faß.de/"],
  ["https://bücher.de/"], ["https://日本語.jp/"], ["https://пример.рф/"],
  ["https://παράδειγμα.δοκιμή/"], ["https://xn--mnchen-3ya.example/"],
  ["https://XN--MNCHEN-3YA.example/"], ["https://xn--zca.de/"],
  ["https://ＫＥＳＴＯＬ．ｅｘａｍｐｌｅ/"], ["https://kestol。example/"],
  ["https://kestol%E3%80%82example/"], ["https://e\u0301xample.com/"],
  ["https://ex\u00adample.com/"], ["https://\u00ad/"], ["https://%C3%A9xample.com/"],
  ["https://%C3xample.com/"], ["https://%ef%bb%bfkestol.example/"], ["https://Ⅷ.example/"],
  ["https://①.example/"], ["https://ǅ.example/"], ["https://مثال.آزمایشی/"],
  ["https://a\u200cb.example/"], ["https://\u200d.example/"], ["https://xn--abc.example/"],
  ["https://xn--.example/"], ["https://xn--a.example/"], ["https://\ufffd.example/"],
  ["https://a-.한국/"], ["https://-a.한국/"], ["https://é-.example/"], ["https://ab--é.example/"],
  ["https://é'.example/"], ["https://é{x}.example/"], ["https://under_score.example/"],
  ["https://-lead.example/"], ["https://trail-.example/"], ["https://ab--cd.example/"],
  ["https://a*b.example/"], ["https://a!b$c&d'e(f)g+h,i;j=k.example/"],

  "Domains all in ASCII are lower-cased and nothing more, \"xn--\" labels that are no valid A-label included",
  ["https://xn--/"], ["https://a.xn--/"], ["https://XN--/"], ["https://xN--.Example/"],
  ["https://xn--pokxncvks/"], ["https://XN--POKXNCVKS.example/"], ["https://Xn--PokXncvks/"],
  ["https://xn--xn---epa.example/"], ["https://xn--a-ecp.example/"], ["https://%78%6e--abc/"],
  ["http://1.2.3.xn--abc/"], ["http://127.0.0.XN--/"], ["http://0x7f.1.Xn--AbC/"],
  ["http://xn--abc.1/"], ["http://xn--abc.0x7f/"], ["https://xn--abc^/"], ["https://xn--abc%/"],
  ["file://xn--/p"], ["file://XN--ABC/C:/x"], ["file://Xn--.example/"], ["//xn--abc/x", F],
  ["//XN--ABC/p", W], ["https://xn--/", D], ["ws://XN--ABC/"], ["foo://XN--ABC/"],
  ["https://é.xn--abc/"], ["https://xn--abc.é/"], ["https://XN--.é/"], ["https://xn--é/"],
  ["https://%C3%A9.xn--/"], ["https://ｘｎ--abc.example/"], ["file://xn--.é/p"],

  "Forbidden host and domain code points",
  ["https://a b.example/"], ["https://a<b.example/"], ["https://a>b.example/"],
  ["https://a^b.example/"], ["https://a|b.example/"], ["https://a%b.example/"],
  ["https://a%25b.example/"], ["https://a%00b.example/"], ["https://a%20b.example/"],
  ["https://a%2Fb.example/"], ["https://a%3Fb.example/"], ["https://a%23b.example/"],
  ["https://a%40b.example/"], ["https://a%5Bb.example/"], ["https://a\u007fb.example/"],
  ["https://a%7Fb.example/"], ["https://a%01b.example/"], ["https://a%7Cb.example/"],
  ["https://a[b.example/"], ["https://a]b.example/"], ["https://%ef%bc%9c.example/"],
  ["foo://a b/"], ["foo://a<b/"], ["foo://a%b/"], ["foo://a^b/"], ["foo://a|b/"],
  ["foo://a\u007fb/"], ["foo://a\"b/"],

  "IPv4: decimal, octal (leading 0) and hexadecimal (0x) parts; 1 to 4 parts",
  ["http://127.0.0.1/"], ["http://127.1/"], ["http://127.0.1/"], ["http://2130706433/"],
  ["http://0x7f.0.0.1/"], ["http://0X7F.0.0.1/"], ["http://0x7F000001/"],
  ["http://017700000001/"], ["http://0177.0.0.1/"], ["http://0x7f.1/"], ["http://127.0.0.1./"],
  ["http://127.0.0.1../"], ["http://256.0.0.1/"], ["http://1.2.3.256/"], ["http://1.2.65535/"],
  ["http://1.2.65536/"], ["http://1.16777215/"], ["http://1.16777216/"],
  ["http://4294967295/"], ["http://4294967296/"], ["http://0xffffffff/"],
  ["http://0x100000000/"], ["http://1.2.3.4.5/"], ["http://09.1.1.1/"], ["http://08/"],
  ["http://0x/"], ["http://0x.0x.0/"], ["http://00/"], ["http://0/"], ["http://1.2.3.08/"],
  ["http://1.2.3.0x/"], ["http://foo.1.2.3.4/"], ["http://1.2.3.4.foo/"], ["http://foo.09/"],
  ["http://foo.0x4/"], ["http://foo.0xg/"], ["http://999999999999999999999/"],
  ["http://0.0.0.0/"], ["http://255.255.255.255/"], ["http://%31%32%37.0.0.1/"],
  ["http://１２７.0.0.1/"], ["http://0x7f.0.0.1.x/"], ["http://1.2.3.4 /"],
  ["http://.1.2.3/"], ["http://1..2/"], ["foo://127.1/"], ["foo://0x7f.1/"],

  "IPv6: compression, embedded IPv4, and the compressed serialisation",
  ["http://[::1]/"], ["http://[0:0:0:0:0:0:0:1]/"], ["http://[::]/"],
  ["http://[1:2:3:4:5:6:7:8]/"], ["http://[2001:db8::ff00:42:8329]/"],
  ["http://[2001:DB8:0:0:1:0:0:1]/"], ["http://[1:0:0:2:0:0:0:3]/"], ["http://[1:0:0:2:0:0:3:4]/"],
  ["http://[0:1:0:1:0:1:0:1]/"], ["http://[::ffff:192.168.0.1]/"], ["http://[::127.0.0.1]/"],
  ["http://[::1:2:3:4:5:6:7]/"], ["http://[1:2:3:4:5:6:7::]/"], ["http://[1:2:3:4:5:6::8]/"],
  ["http://[0001:0002::0003]/"], ["http://[1:2:3:4:5:6:7:8:9]/"], ["http://[:::1]/"],
  ["http://[1:::2]/"], ["http://[1::2::3]/"], ["http://[:1]/"], ["http://[1:]/"],
  ["http://[::ffff:1.2.3]/"], ["http://[::ffff:1.2.3.4.5]/"], ["http://[::ffff:256.1.1.1]/"],
  ["http://[::ffff:01.1.1.1]/"], ["http://[::ffff:1.2.3.4:5]/"], ["http://[1:2:3:4:5:6:7:1.2.3.4]/"],
  ["http://[12345::]/"], ["http://[g::1]/"], ["http://[::1/"], ["http://::1]/"], ["http://[]/"],
  ["http://[::1]x/"], ["http://[v1.a]/"], ["http://[::1]:8080/"], ["http://[::1]:80/"],
  ["http://[::%31]/"], ["http://[ ::1]/"], ["foo://[::1]/"], ["foo://[::1/"], ["foo://[1::2::3]/"],

  "Opaque hosts of non-special schemes: C0-control-encoded, empty allowed",
  ["foo://host/"], ["foo://HOST/"], ["foo://ho%73t/"], ["foo://é/"], ["foo:///x"], ["foo://"],
  ["foo://?x"], ["foo://#x"], ["foo://a.b.c:99/"], ["foo://!$&'()*+,;=/"], ["foo://a`b{c}/"],
  ["kestol://localhost"], ["kestol://localhost/"], ["kestol://LOCALHOST/"],
  ["kestol://localhost:8080/"], ["kestol://user:pw@localhost/"], ["kestol://케스톨/"],
  ["kestol://127.0.0.1/"], ["kestol://%zz/"],

  "Ports: digits only, at most 65535, leading zeros, the scheme's default dropped",
  ["https://kestol.example:443/"], ["https://kestol.example:0443/"], ["https://kestol.example:8443/"],
  ["https://kestol.example:80/"], ["http://kestol.example:80/"], ["http://kestol.example:443/"],
  ["ws://kestol.example:80/"], ["wss://kestol.example:443/"], ["ftp://kestol.example:21/"],
  ["ftp://kestol.example:22/"], ["https://kestol.example:/"], ["https://kestol.example:0/"],
  ["https://kestol.example:65535/"], ["https://kestol.example:65536/"],
  ["https://kestol.example:000000000000000443/"], ["https://kestol.example:99999999999999999999/"],
  ["https://kestol.example:-1/"], ["https://kestol.example:1a/"], ["https://kestol.example:1 /"],
  ["https://kestol.example: 1/"], ["https://kestol.example:1:2/"], ["https://kestol.example:1?q"],
  ["https://kestol.example:1#f"], ["https://kestol.example:1\\x"], ["foo://host:1\\x"],
  ["foo://host:80/"], ["foo://host:/"], ["foo://:80/"], ["https://:443/"],
  ["file://host:80/"], ["kestol://localhost:443/"],

  "Paths: dot segments (. .. %2e) and their encoded forms",
  ["https://kestol.example/a/./b"], ["https://kestol.example/a/../b"],
  ["https://kestol.example/a/b/.."], ["https://kestol.example/a/b/."],
  ["https://kestol.example/../../a"], ["https://kestol.example/a/%2e/b"],
  ["https://kestol.example/a/%2E%2e/b"], ["https://kestol.example/a/.%2E/b"],
  ["https://kestol.example/a/%2e./b"], ["https://kestol.example/a/..."],
  ["https://kestol.example/a/.b/..c"], ["https://kestol.example/a/%2e%2e%2e/b"],
  ["https://kestol.example/a/%252e/b"], ["https://kestol.example/a/..?q"],
  ["https://kestol.example/a/.#f"], ["https://kestol.example/a\\..\\b"],
  ["https://kestol.example/.."], ["https://kestol.example/."], ["https://kestol.example"],
  ["https://kestol.example?q"], ["https://kestol.example#f"],
  ["foo://host/a/../b"], ["foo://host/a\\..\\b"], ["foo:/a/../.."], ["foo:/.//x"],
  ["foo:/..//x"], ["foo://host/.//x"], ["foo:/a/..//b"], ["foo:////x"],

  "Path percent-encoding: the path set (query set plus ? ` { } ^)",
  ["https://kestol.example/a b"], ["https://kestol.example/a\"b"], ["https://kestol.example/a<b>"],
  ["https://kestol.example/a`b"], ["https://kestol.example/a{b}"], ["https://kestol.example/a^b"],
  ["https://kestol.example/a|b"], ["https://kestol.example/a'b"], ["https://kestol.example/a%b"],
  ["https://kestol.example/a%2fb"], ["https://kestol.example/%zz"],
  ["https://kestol.example/café"], ["https://kestol.example/내-기록"],
  ["https://kestol.example/😀"], ["https://kestol.example/\u0001\u007f"],
  ["https://kestol.example/a;b=c,d:e@f!$&'()*+~"], ["https://kestol.example/[a]"],
  ["foo://host/a b\"<>`{}^|"], ["foo://host/a\\b"],

  "Query: the query set, plus ' for special schemes",
  ["https://kestol.example/?a b"], ["https://kestol.example/?a'b"], ["foo://host/?a'b"],
  ["https://kestol.example/?a\"b<c>d"], ["https://kestol.example/?a`b{c}^|"],
  ["https://kestol.example/?é"], ["https://kestol.example/?%zz"], ["https://kestol.example/??"],
  ["https://kestol.example/?a?b"], ["https://kestol.example/?"], ["https://kestol.example/?#"],
  ["https://kestol.example/?\u0000"], ["https://kestol.example/?a\\b"],
  ["https://kestol.example/?next=/dashboard&x=1"], ["ws://kestol.example/?a'b"],
  ["kestol://localhost/?a'b"],

  "Fragment: the fragment set (C0 plus space \" < > `)",
  ["https://kestol.example/#a b"], ["https://kestol.example/#a\"b<c>d`e"],
  ["https://kestol.example/#a'b{c}^|"], ["https://kestol.example/#a#b"],
  ["https://kestol.example/#?x"], ["https://kestol.example/#é"], ["https://kestol.example/#%zz"],
  ["https://kestol.example/#"], ["https://kestol.example/#\u0000"], ["https://kestol.example/#/a/../b"],

  "Opaque paths: mailto, about, data, javascript, tel",
  ["mailto:support@kestol.example"], ["mailto:Support@Kestol.Example?subject=Hello World"],
  ["mailto:a@b.example,c@d.example"], ["MAILTO:x@y.example"], ["mailto:?body=hi"],
  ["mailto:✉@kestol.example"], ["mailto:a b@c"], ["mailto:x@y#f g"], ["mailto://x@y"],
  ["mailto:/x"], ["mailto:x ?q"], ["mailto:x #f"], ["mailto:x  ?q"], ["mailto:a  b"],
  ["mailto:x y "], ["mailto:\"<>`"], ["mailto:%zz"], ["about:blank"], ["about:blank#x"],
  ["about:blank?x"], ["ABOUT:BLANK"], ["about:"], ["about:srcdoc"], ["about://blank"],
  ["data:,"], ["data:,Hello%2C%20World!"], ["data:text/plain;base64,SGVsbG8="],
  ["data:text/html,<h1>Hi</h1>"], ["data:,a b"], ["data:,a#b"], ["data:,한국어"],
  ["javascript:alert(1)"], ["javascript:void(0)"], ["tel:+82-2-123-4567"], ["tel:+1 (555) 010"],
  ["urn:isbn:0451450523"], ["a:b:c"],

  "Blob addresses: the origin is the inner http(s) address's origin",
  ["blob:https://kestol.example/0d2f3b24-6c1e-4a8f-9b3c-5a1d2e3f4a5b"],
  ["blob:https://kestol.example:443/uuid"], ["blob:https://kestol.example:8443/uuid"],
  ["blob:http://localhost:3000/uuid"], ["blob:null/uuid"], ["blob:kestol://localhost/uuid"],
  ["blob:file:///tmp/x"], ["blob:blob:https://kestol.example/uuid"], ["blob:"],
  ["blob:https://"], ["blob:ftp://kestol.example/x"], ["blob:ws://kestol.example/x"],
  ["blob:about:blank"], ["blob:data:,x"], ["BLOB:https://KESTOL.example/u?q#f"],
  ["blob:/https://kestol.example/x"],

  "Relative references against the product origin",
  ["", W], ["", D], ["/dashboard", W], ["/dashboard", D], ["dashboard", D], ["./x", D],
  ["../x", D], ["../../../x", D], ["..", D], [".", D], ["./", D], ["?q=2", D], ["?", D],
  ["#h", D], ["#", D], ["//other.example/p", D], ["///other.example/p", D],
  ["\\dashboard", D], ["\\\\other.example\\p", D], ["/\\other.example/p", D],
  ["\\/other.example/p", D], ["//", D], ["/", D], ["a/b/../c", D], ["a?b#c", D],
  ["https:x", D], ["https:/x", D], ["https://x/", D], ["http:x", D], ["wss:x", D],
  ["//x:8443", D], ["//user@x", D], ["//@x", D], ["//:@x", D], ["//a:b@c:d/", D],
  ["//[::1]/", D], ["//케스톨.example/", D], ["/dashboard?x", "https://kestol.example/base/"],
  ["/dashboard", "https://kestol.example:8443/app/"], ["/dashboard", "https://u:p@kestol.example/"],
  ["x", "https://kestol.example"], ["x", "https://kestol.example/a/"], ["%2e%2e/x", D],
  ["é", D], ["?é", D], ["#é", D], ["a b", D], ["\t/x\n", D], [" /x ", D],

  "Relative references against non-special bases",
  ["", K], ["index.html", "kestol://localhost"], ["index.html", K], ["/x", K], ["../x", K],
  ["?q", K], ["#h", K], ["//other/", K], ["\\x", K], ["x", N], ["../../x", N], ["/x", N],
  ["//h2/x", N], ["?", N], ["", N], ["x", "foo:/a/b"], ["/x", "foo:/a/b"], ["//x", "foo:/a/b"],
  ["x", "foo:a/b"], ["#x", "foo:a/b"], ["?x", "foo:a/b"], ["", "foo:a/b"], ["x", "mailto:a@b"],
  ["#x", "mailto:a@b"], ["#x", "mailto:a@b?q"], ["#x", "about:blank"], ["x", "about:blank"],
  ["#x", "data:,x"], ["mailto:c@d", "about:blank"], ["x", "foo://"], ["x", "foo:/"],
  ["..", "foo:/a"], ["./", "foo:/"], [".//x", "foo:/"], ["/.//x", "foo:/a"],

  "File addresses: hosts, localhost, Windows drive letters, | as :",
  ["file:///C:/x"], ["file:///C|/x"], ["file:/C:/x"], ["file:C:/x"], ["file:C|/x"], ["file:C"],
  ["file:C:"], ["file:/C|"], ["file://C:/x"], ["file://C|/x"], ["file:c:\\x\\y"],
  ["file:\\\\server\\share"], ["file://localhost/x"], ["file://LOCALHOST/x"],
  ["file://localhost"], ["file://host/x"], ["file://HOST/x"], ["file://host:80/x"],
  ["file://[::1]/x"], ["file://127.1/x"], ["file://hoß/x"], ["file:x"], ["file:"], ["file://"],
  ["file:///"], ["file:////x"], ["file:///x/../.."], ["file:///C:/../.."], ["file:///C:/.."],
  ["file:///C:/x/../../.."], ["file:/..//x"], ["file:.//x"], ["file:?q"], ["file:#f"],
  ["file://user@host/"], ["file://user:pw@host/"], ["file://%43:/x"], ["file:///Ca:/x"],
  ["file:///C:a/x"], ["file:///C/x"], ["file:///%43:/x"], ["file:///C%3A/x"],
  ["x", F], ["/x", F], ["../x", F], ["../../..", F], ["?q", F], ["#f", F], ["", F], ["//h/x", F],
  ["///x", F], ["C:/x", F], ["D:/x", F], ["/D:/x", F], ["d|", F], ["C|x", F], ["/x", "file://h/C:/a"],
  ["x", "file://h/a/b"], ["..", "file://h/C:"], ["\\x", F], ["\\\\h\\x", F], ["file:x", F],
  ["file:/x", F], ["file:", F], ["file:?q", F], ["file://localhost/x", F], ["x", "file:///C:"],
  ["/", "file:///C:/a"], ["http://x/", F], ["https:x", F],

  "Addresses of the program: web origin, start address, app page, hand-off",
  ["https://kestol.example"], ["/dashboard", "https://kestol.example"],
  ["/dashboard", "https://kestol.example/app"], ["https://kestol.example/app"],
  ["https://kestol.example:443/dashboard"], ["http://kestol.example/dashboard"],
  ["https://www.kestol.example/dashboard"], ["https://kestol.example/dashboard/"],
  ["https://kestol.example/dashboards"], ["https://kestol.example/Dashboard"],
  ["https://kestol.example/api/items?x=1"], ["https://kestol.example/login"],
  ["https://kestol.example/auth/callback?code=1#state"], ["https://kestol.example/pricing"],
  ["https://kestol.example/favicon.ico"], ["", "kestol://localhost/"],
  ["index.html", "kestol://localhost/"], ["https://download.kestol.example/desktop/stable.json"],
  ["https://download.kestol.example/desktop/kestol-0.1.3-x64-setup.exe"],
  ["https://other.example/"], ["mailto:support@kestol.example?subject=도움"],
];

const items = [];
let count = 0;
for (const entry of groups) {
  if (typeof entry === "string") {
    items.push(entry);
  } else {
    items.push(expectation(entry[0], entry[1] ?? null));
    ++count;
  }
}
const output = process.argv[2] || `${__dirname}/cases.json`;
fs.writeFileSync(output, toJSON(items));
console.log(`wrote ${count} cases to ${output}`);
