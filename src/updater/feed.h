// The feed document: what the update server answers, read strictly.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/error.h"
#include "updater/json.h"
#include "updater/settings.h"
#include "updater/version.h"

namespace kestol::updater {

struct PlatformEntry {
  std::string url;  // absolute, in its normalised form
  std::string signature;
};

struct Release {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as written; checked to be a valid date and time
  // Map form: the packages by platform key. Flat form: empty, and `url` and `signature` serve
  // every platform.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads a parsed document as a feed document. A key given twice anywhere in it, even under a key
// that is otherwise ignored, makes it invalid.
std::expected<Release, Error> read_release(const JsonDocument& document);

// The release as one line of JSON, for records.
std::string describe(const Release& release);

// Checks a publication time written as "2024-05-01T12:00:00Z" or "2024-05-01T14:00:00.5+02:00".
std::expected<void, Error> check_date_time(std::string_view text);

// The platform keys this build looks for, best first: "windows-x86_64-nsis", "windows-x86_64".
std::vector<std::string> platform_keys(const BuildFacts& build);

struct ChosenPackage {
  PlatformEntry entry;
  std::optional<std::string> platform;  // the key it was found under; none in flat form
};

// The package of the release that belongs to this build.
std::expected<ChosenPackage, Error> choose_package(const Release& release, const BuildFacts& build);

}  // namespace kestol::updater
