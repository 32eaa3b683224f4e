/*
 * Checks two page-script builders: one writes any byte string as a double-quoted script literal,
 * the other fills a script template's slots. The escaping is checked twice: against expected text,
 * and by having node evaluate the literals in strict code and print each value's UTF-8 bytes as
 * hex, compared with hex() of the input. run_node writes a script into a fresh temporary folder,
 * runs it with node and hands back the exit status and the merged output.
 */
#include "page_scripts/page_scripts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using kestol::page_scripts::build_start_marker;
using kestol::page_scripts::script_string_literal;
using namespace std::string_literals;

struct ScriptRun {
  int status;
  std::string output;
};

// Runs `script` with node (the real engine family of the pages) and gives back what it printed.
ScriptRun run_node(const std::string& script) {
  // A folder of this run's own: the same test may run at once in another build (the sanitizer
  // run) or another work tree.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kestol-page-scripts-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {-1, "no temporary folder for the script"};
  const std::filesystem::path dir = pattern;
  const auto file = dir / "script.js";
  std::ofstream(file, std::ios::binary) << script;
  // Standard error is merged into the captured output, so a syntax error in a generated literal
  // shows in the failure message.
  const std::string command = fmt::format("'{}' '{}' 2>&1", KESTOL_NODE, file.string());
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
    output.append(buffer, n);
  }
  // The pipe is released first so the deleter does not close it a second time. pclose answers the
  // shell's wait status, which is 0 only when node exited with 0.
  const int status = pclose(pipe.release());
  std::filesystem::remove_all(dir);
  return {status, output};
}

// Each byte becomes two lowercase hex digits. Bytes are read as unsigned so those from 0x80 up
// print as 80 to ff, the same text that Node's Buffer gives back.
std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

struct LiteralCase {
  std::string value;
  std::string literal;
};

const std::vector<LiteralCase> LITERAL_CASES = {
    {"", R"("")"},
    {"https://kestol.example", R"("https://kestol.example")"},
    {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
    {"line\nfeed\rreturn\ttab", R"("line\nfeed\rreturn\ttab")"},
    {"a\0b"s, R"("a\0b")"},
    {"\0"s, R"("\0")"},
    // "\0" and a digit would be a legacy octal escape (another value, and an error in strict code).
    {"\0"s
     "1",
     R"("\u{0}1")"},
    {"\0"s
     "9\0"s,
     R"("\u{0}9\0")"},
    {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
    {"\u0085\u00a0\u00ad", R"("\u{85}\u{a0}\u{ad}")"},
    {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
    {"\u200b\u202e\u2066\ufeff", R"("\u{200b}\u{202e}\u{2066}\u{feff}")"},
    {"\ue000\uffff\U0010ffff", R"("\u{e000}\u{ffff}\u{10ffff}")"},
    {"케스톨 — 연결 없음…", R"("케스톨 — 연결 없음…")"},
    {"é 😀 'single'", R"("é 😀 'single'")"},
};

TEST(ScriptStringLiteral, WritesEachCharacterByTheRule) {
  for (const auto& [value, literal] : LITERAL_CASES) {
    EXPECT_EQ(script_string_literal(value), literal) << hex(value);
  }
}

// In each case shown, every byte of the ill-formed sequence becomes its own U+FFFD. This holds
// even for the first two bytes of a three-byte character that is cut short.
TEST(ScriptStringLiteral, BytesOutsideUtf8BecomeReplacementCharacters) {
  const std::vector<LiteralCase> cases = {
      {"a\xffz", R"("a\u{fffd}z")"},
      {"\xe2\x82", R"("\u{fffd}\u{fffd}")"},                          // cut short
      {"\xc0\xaf", R"("\u{fffd}\u{fffd}")"},                          // overlong "/"
      {"\xed\xa0\x80", R"("\u{fffd}\u{fffd}\u{fffd}")"},              // a surrogate
      {"\xf4\x90\x80\x80", R"("\u{fffd}\u{fffd}\u{fffd}\u{fffd}")"},  // past U+10FFFF
  };
  for (const auto& [value, literal] : cases) {
    EXPECT_EQ(script_string_literal(value), literal) << hex(value);
  }
}

TEST(ScriptStringLiteral, EvaluatesBackToTheValueInStrictCode) {
  std::vector<std::string> values;
  for (const auto& c : LITERAL_CASES) values.push_back(c.value);
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  values.push_back(every_ascii);
  // A NUL before "0" and before "7", then a backslash with "0", then a quote. Each is a place
  // where "\0" followed by a digit would turn into an octal escape.
  values.push_back(
      "\0"s
      "0\0"s
      "7\\0\"\0"s);

  // Strict mode makes a legacy octal escape a syntax error. A wrongly written NUL then fails the
  // run with a nonzero status instead of printing a different value.
  std::string script = "\"use strict\";\nconst values = [\n";
  for (const auto& value : values) script += script_string_literal(value) + ",\n";
  script += "];\nfor (const v of values) console.log(Buffer.from(v, 'utf8').toString('hex'));\n";
  const auto run = run_node(script);
  ASSERT_EQ(run.status, 0) << run.output;

  std::string expected;
  for (const auto& value : values) expected += hex(value) + "\n";
  EXPECT_EQ(run.output, expected);
}

TEST(StartMarker, FillsEachSlotInPlace) {
  // The "$&" and the frame-mode slot name inside the title bar show that inserted text is neither
  // read as a replacement pattern nor searched again for slots.
  const std::string titlebar = "/* __KESTOL_SLOT_FRAME_MODE__ $& */ drawTitlebar();";
  const auto script =
      build_start_marker("http://app.test:8080", "https://kestol.example",
                         "https://kestol.example/dashboard", "windows-overlay", titlebar);
  EXPECT_NE(script.find(R"(location.host === "http://app.test:8080";)"), std::string::npos);
  EXPECT_NE(script.find(R"(location.origin !== "https://kestol.example" && !app)"),
            std::string::npos);
  EXPECT_NE(script.find(R"(window.__KESTOL_START__ = "https://kestol.example/dashboard";)"),
            std::string::npos);
  EXPECT_NE(script.find(R"(setAttribute("data-kestol-desktop", "windows-overlay");)"),
            std::string::npos);
  // The title bar is the function's tail, written as it is; the slot name inside it stays.
  EXPECT_NE(script.find(titlebar + "\n})();"), std::string::npos);
  for (const auto slot : {"__KESTOL_SLOT_APP_ORIGIN__", "__KESTOL_SLOT_WEB_ORIGIN__",
                          "__KESTOL_SLOT_START_ADDRESS__", "__KESTOL_SLOT_TITLEBAR__"}) {
    EXPECT_EQ(script.find(slot), std::string::npos) << slot;
  }
  EXPECT_EQ(script.find("__KESTOL_SLOT_FRAME_MODE__"), script.find(titlebar) + 3);
}

// Values that need escaping, and one that names a slot, still reach the page as they were given.
TEST(StartMarker, HandsItsValuesToThePageUnchanged) {
  const std::string app = "http://app.test:8080";
  const std::string start =
      "https://kestol.example/dash\"board\\\n\u2028\0"s
      "1?__KESTOL_SLOT_TITLEBAR__";
  const std::string mode = "windows-overlay \"quoted\"\t\u00a0케스톨";
  const auto marker = build_start_marker(app, "https://kestol.example", start, mode,
                                         "globalThis.tail = document.root.value;");
  // Just enough of a page for the marker to run under node: a location on the app origin, and a
  // root element that records the attribute set on it.
  const std::string script = R"(
"use strict";
globalThis.window = globalThis;
globalThis.location = { protocol: "http:", host: "app.test:8080", origin: "http://app.test:8080" };
const root = { setAttribute(name, value) { this.name = name; this.value = value; } };
globalThis.document = { documentElement: root, root };
)" + marker + R"(
console.log(JSON.stringify([window.__KESTOL_START__, root.name, root.value, globalThis.tail]));
)";
  const auto run = run_node(script);
  ASSERT_EQ(run.status, 0) << run.output;

  // Writes a value as JSON.stringify does for the characters these values hold. Quote, backslash,
  // newline, tab and NUL are escaped; U+2028, the no-break space and the other non-ASCII text come
  // out unescaped.
  const auto json = [](std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\u0000"; break;
        default: out += c;
      }
    }
    return out + "\"";
  };
  // The mode appears twice: once as the attribute value, and once as the tail's copy of it. The
  // second shows that the tail ran after the attribute was set.
  EXPECT_EQ(run.output, fmt::format("[{},\"data-kestol-desktop\",{},{}]\n", json(start), json(mode),
                                    json(mode)));
}

}  // namespace
