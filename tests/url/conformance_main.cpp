// url-conformance: checks the address library against a file in the format of the Web Platform
// Tests' urltestdata.json. Lists each failing input, then ends with "N passed, N failed". A case
// with "knownDifference" (the reason) carries an answer recorded in place of the reference's
// (tests/url/known_differences.json); it is checked like any other and counted apart.
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

using kestol::url::Url;
using nlohmann::json;

// Writes s as a JSON string literal for the report. ensure_ascii is off so non-ASCII shows as is,
// and invalid UTF-8 is replaced instead of making dump throw.
std::string quoted(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Checks one case; returns the list of differences (empty when it passes).
std::vector<std::string> check(const json& test) {
  // Each problem is one line of the report, and an empty vector counts as a pass.
  std::vector<std::string> problems;
  const std::string input = test.at("input").get<std::string>();
  std::optional<kestol::url::Url> base;
  bool base_failed = false;
  // An absent or null base means the input is parsed on its own.
  if (test.contains("base") && !test.at("base").is_null()) {
    auto parsed = Url::parse(test.at("base").get<std::string>());
    if (parsed) {
      base = std::move(*parsed);
    } else {
      base_failed = true;
    }
  }
  const bool expect_failure = test.value("failure", false);
  // A base that does not parse passes only in a case that expects failure; the input itself is
  // then not parsed.
  if (base_failed) {
    if (!expect_failure) problems.push_back("the base failed to parse");
    return problems;
  }
  // &*base points into the local optional, which outlives the call.
  auto url = Url::parse(input, base ? &*base : nullptr);
  // In a failure case any successful parse is one problem, and no field is compared.
  if (expect_failure) {
    if (url) problems.push_back("expected failure, got " + quoted(url->href()));
    return problems;
  }
  if (!url) {
    problems.push_back("failed: " + url.error().message);
    return problems;
  }
  // Only the fields the case lists are compared, so a case may check just href, for example.
  auto compare = [&](const char* field, std::string_view actual) {
    if (!test.contains(field)) return;
    const std::string expected = test.at(field).get<std::string>();
    if (expected != actual) {
      problems.push_back(std::string(field) + ": expected " + quoted(expected) + ", got " +
                         quoted(std::string(actual)));
    }
  };
  compare("href", url->href());
  compare("protocol", url->protocol());
  compare("username", url->username());
  compare("password", url->password());
  compare("host", url->host());
  compare("hostname", url->hostname());
  compare("port", url->port());
  compare("pathname", url->pathname());
  compare("search", url->search());
  compare("hash", url->hash());
  // origin() is computed only when the case asks for it.
  if (test.contains("origin")) compare("origin", url->origin().serialize());
  return problems;
}

}  // namespace

// Exit codes are 2 for bad usage or an unreadable file, 1 when any case fails, and 0 when all
// pass.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: url-conformance CASES.json\n";
    return 2;
  }
  json cases;
  try {
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
      std::cerr << "url-conformance: cannot open " << argv[1] << "\n";
      return 2;
    }
    cases = json::parse(file);
  } catch (const std::exception& e) {
    std::cerr << "url-conformance: " << argv[1] << ": " << e.what() << "\n";
    return 2;
  }
  if (!cases.is_array()) {
    std::cerr << "url-conformance: " << argv[1] << " is not a JSON array\n";
    return 2;
  }
  long passed = 0, failed = 0, known = 0;
  for (const json& test : cases) {
    // String elements in the array are comments, not cases.
    if (test.is_string()) continue;  // a comment
    std::vector<std::string> problems;
    std::string known_difference;
    // A missing or mistyped field throws from at() or get(). It is reported as one failing case,
    // and the run goes on.
    try {
      known_difference = test.value("knownDifference", std::string());
      problems = check(test);
    } catch (const std::exception& e) {
      problems.push_back(std::string("malformed case: ") + e.what());
    }
    if (problems.empty()) {
      ++passed;
      // A known difference that passes is counted both as passed and as known. One that fails is
      // counted as failed and printed with its reason.
      if (!known_difference.empty()) ++known;
      continue;
    }
    ++failed;
    std::cout << "FAIL " << quoted(test.value("input", std::string("?")));
    if (test.contains("base") && test.at("base").is_string()) {
      std::cout << " against " << quoted(test.at("base").get<std::string>());
    }
    std::cout << "\n";
    if (!known_difference.empty())
      std::cout << "  a known difference: " << known_difference << "\n";
    for (const std::string& p : problems) std::cout << "  " << p << "\n";
  }
  if (known > 0) {
    std::cout << known << " of the passed are known differences from the reference, checked "
              << "against their recorded answers\n";
  }
  // The exit code follows only the failed count, so known differences never fail the run on their
  // own.
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
