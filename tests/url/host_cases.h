// Host names through the address library, one table for both builds: tests/url runs it where
// ICU converts international names, tests/win32 under Wine, where the system's IdnToAscii does.
// An all-ASCII domain never reaches either conversion, so those cases are the same on both; a
// case whose name is converted carries the Windows answer too where the two differ (the README
// lists them).
#pragma once

#include <optional>
#include <ostream>
#include <string_view>

namespace kestol::url::test {

// What the library makes of an address: its hostname, or a refusal.
struct HostAnswer {
  bool refused;
  std::string_view hostname;
};

constexpr HostAnswer hostname(std::string_view name) { return {false, name}; }
inline constexpr HostAnswer kRefused{true, {}};

struct HostCase {
  std::string_view name;  // the case's name in the test output
  std::string_view address;
  HostAnswer answer;
  std::optional<HostAnswer> on_windows = std::nullopt;  // where the system's conversion differs
};

// GoogleTest shows a failing case by its address.
inline void PrintTo(const HostCase& c, std::ostream* out) { *out << c.address; }

inline constexpr HostCase kHostCases[] = {
    // All-ASCII domains are lower-cased and nothing more, "xn--" labels included, valid A-labels
    // or not; the forbidden code points and the IPv4 rules still apply.
    {"AsciiLowerCased", "https://Kestol.Example/", hostname("kestol.example")},
    {"EmptyALabel", "https://xn--/", hostname("xn--")},
    {"EmptyALabelFirst", "https://xn--.example/", hostname("xn--.example")},
    {"EmptyALabelLast", "https://a.xn--/", hostname("a.xn--")},
    {"ALabelNotPunycode", "https://xn--abc.example/", hostname("xn--abc.example")},
    {"ALabelCutShort", "https://xn--a/", hostname("xn--a")},
    {"ALabelNotPunycodeLast", "http://a.b.c.xn--pokxncvks/", hostname("a.b.c.xn--pokxncvks")},
    {"ALabelUpperCase", "https://XN--ABC.example/", hostname("xn--abc.example")},
    {"ALabelMixedCase", "https://Xn--AbC.Example/", hostname("xn--abc.example")},
    {"EmptyALabelMixedCase", "https://xN--/", hostname("xn--")},
    {"ALabelDecodingToXn", "https://xn--xn---epa.example/", hostname("xn--xn---epa.example")},
    {"ALabelToAsciiRefuses", "https://xn--a-ecp.example/", hostname("xn--a-ecp.example")},
    {"ValidALabelUpperCase", "https://XN--N3H.net/", hostname("xn--n3h.net")},
    {"ALabelPercentEncoded", "https://%78%6e--abc/", hostname("xn--abc")},
    {"ALabelAndEncodedDot", "https://xn--abc%2Eexample/", hostname("xn--abc.example")},
    {"ALabelAfterDottedDecimal", "http://1.2.3.xn--abc/", hostname("1.2.3.xn--abc")},
    {"EmptyALabelAfterDottedDecimal", "http://127.0.0.xn--/", hostname("127.0.0.xn--")},
    {"UpperALabelAfterDottedDecimal", "http://1.2.3.XN--ABC/", hostname("1.2.3.xn--abc")},
    {"ALabelBeforeANumber", "http://xn--abc.1/", kRefused},
    {"ALabelBeforeHexadecimal", "https://xn--abc.0x/", kRefused},
    {"ALabelWithForbiddenCodePoint", "https://xn--abc^/", kRefused},
    {"FileEmptyALabel", "file://xn--/p", hostname("xn--")},
    {"FileALabelMixedCase", "file://XN--abc/p", hostname("xn--abc")},
    {"FileALabelAndDrive", "file://xn--abc.example/C:/x", hostname("xn--abc.example")},
    // With any code point outside ASCII, the whole name goes through Unicode ToASCII, and a
    // bad A-label is refused as before.
    {"NonAsciiThenBadALabel", "https://é.xn--abc/", kRefused, hostname("xn--9ca.xn--abc")},
    {"BadALabelThenNonAscii", "https://xn--abc.é/", kRefused, hostname("xn--abc.xn--9ca")},
    {"EmptyALabelThenNonAscii", "https://XN--.é/", kRefused},
    {"NonAsciiInALabel", "https://xn--é/", kRefused},
    {"EncodedNonAsciiThenEmptyALabel", "https://%C3%A9.xn--/", kRefused},
    {"FullwidthALabel", "https://ｘｎ--abc.example/", kRefused, hostname("xn--abc.example")},
    {"FileNonAsciiAndEmptyALabel", "file://xn--.é/p", kRefused},
    // International names.
    {"Hangul", "https://케스톨.example/", hostname("xn--9t4b19tl4b.example")},
    {"UpperCaseUmlaut", "https://MÜNCHEN.example/", hostname("xn--mnchen-3ya.example")},
    {"SharpSNonTransitional", "https://faß.de/", hostname("xn--fa-hia.de"), hostname("fass.de")},
    {"CapitalSharpS", "https://ẞ.de/", hostname("xn--zca.de"), hostname("ss.de")},
    {"FinalSigma", "https://ς.gr/", hostname("xn--3xa.gr"), hostname("xn--4xa.gr")},
    {"DottedCapitalI", "https://İ.com/", hostname("xn--i-9bb.com")},
    {"Fullwidth", "https://ＫＥＳＴＯＬ．ｅｘａｍｐｌｅ/", hostname("kestol.example")},
    {"CircledLetters", "https://ⓚⓔⓢⓣⓞⓛ.example/", hostname("kestol.example")},
    {"RomanNumeral", "https://Ⅷ.example/", hostname("viii.example")},
    {"Titlecase", "https://ǅ.example/", hostname("xn--d-toa.example")},
    {"Fraction", "https://½.example/", hostname("xn--12-c6t.example")},
    {"Snowman", "https://☃.net/", hostname("xn--n3h.net")},
    {"Emoji", "https://💩.la/", hostname("xn--ls8h.la")},
    {"EncodedSnowman", "https://%e2%98%83/", hostname("xn--n3h")},
    {"IllFormedUtf8", "https://%ff/", kRefused},
    {"SoftHyphenOnly", "https://%C2%AD/", kRefused},
    {"HangulFillerIgnored", "https://x\u3164y.example/", hostname("xy.example")},
    {"GeorgianCapital", "https://\u10a0.example/", hostname("xn--rkj.example")},
    // Rules the standard switches off: hyphens, ASCII punctuation.
    {"DoubleHyphen", "https://ab--é.example/", hostname("xn--ab---epa.example"), kRefused},
    {"LeadingHyphen", "https://-é.example/", hostname("xn----bga.example")},
    {"TrailingHyphen", "https://é-.example/", hostname("xn----9fa.example")},
    {"Apostrophe", "https://é'.example/", hostname("xn--'-9fa.example")},
    // Joiners only in their contexts; the bidi rule over the whole domain.
    {"JoinerWithoutContext", "https://a\u200cb/", kRefused, hostname("ab")},
    {"ZeroWidthJoiner", "https://a\u200db.example/", kRefused, hostname("ab.example")},
    {"JoinerAfterVirama", "https://\u0915\u094d\u200c\u0937/", hostname("xn--11b2ezcs70k"),
     hostname("xn--11b2ezc")},
    {"RightToLeftThenDigit", "https://\u05d0.1/", kRefused},
    {"RightToLeft", "https://\u05d0\u05d1.example/", hostname("xn--4dbc.example")},
    // A last label that maps to a number makes an IPv4 address.
    {"CircledDigits", "https://①.②.③.④/", hostname("1.2.3.4")},
    {"FullwidthDigit", "https://%ef%bc%91/", hostname("0.0.0.1")},
    {"NonAsciiBeforeHexadecimal", "https://é.0x/", kRefused},
};

}  // namespace kestol::url::test
