/*
 * Turns a parsed update response into a Release and picks the package that fits a build.
 * read_release first rejects any key the parser saw twice, then checks each field in a fixed order
 * and returns the first failure as exact message text. The result always has either a platforms
 * map, or a top-level url and signature. describe serialises that form back to JSON.
 * choose_package relies on it: it takes the single package, or the first platform key from
 * platform_keys that is present. check_date_time validates pub_date.
 */
#include "updater/feed.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>
#include <stdexcept>

#include "log/log.h"
#include "updater/log_target.h"
#include "url/url.h"

namespace kestol::updater {
namespace {

using nlohmann::json;

constexpr std::string_view NOT_AN_OBJECT = "invalid type: the update response is not a JSON object";
constexpr std::string_view DUPLICATE_FIELD = "duplicate field `{}`";
constexpr std::string_view DUPLICATE_PLATFORM = "duplicate platform `{}`";
constexpr std::string_view MISSING_FIELD = "missing field `{}`";
constexpr std::string_view WRONG_TYPE = "invalid type for `{}`: expected {}";
constexpr std::string_view INVALID_VERSION = "invalid value for `version`: {}";
constexpr std::string_view INVALID_PUB_DATE = "invalid value for `pub_date`: {}";
constexpr std::string_view INVALID_URL = "invalid value for `{}`: {}";
constexpr std::string_view URL_NOT_SET = "the `url` field was not set on the updater response";
constexpr std::string_view SIGNATURE_NOT_SET =
    "the `signature` field was not set on the updater response";
constexpr std::string_view NO_PLATFORM_FOUND =
    "None of the fallback platforms `{}` were found in the response `platforms` object";
constexpr std::string_view SEARCHING_TARGET = "Searching for updater target '{}' in release data";

constexpr std::string_view DATE_EXPECTED = "expected {} at byte {}";
constexpr std::string_view DATE_OUT_OF_RANGE = "the {} is out of range";
constexpr std::string_view DATE_TRAILING = "unexpected characters after the offset at byte {}";

constexpr std::string_view ARRAY_ITEM = "[]";

// The formatted overload checks its placeholders against its arguments at compile time; the plain
// one takes a message with no placeholders as it stands.
template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(Error{fmt::format(text, std::forward<Args>(args)...)});
}
std::unexpected<Error> fail(std::string_view text) {
  return std::unexpected(Error{std::string(text)});
}

// The pointer refers into `object` and is valid as long as that is.
const json* member(const json& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A string member that may be absent; `null_allowed` also reads null as absent.
std::expected<std::optional<std::string>, Error> optional_string(const json& object,
                                                                 std::string_view key,
                                                                 std::string_view name,
                                                                 bool null_allowed) {
  const json* value = member(object, key);
  // Without null_allowed, a null fails as a wrong type that expects "a string".
  if (value == nullptr || (null_allowed && value->is_null())) return std::nullopt;
  if (!value->is_string()) {
    return fail(WRONG_TYPE, name, null_allowed ? "a string or null" : "a string");
  }
  return value->get<std::string>();
}

std::expected<std::string, Error> absolute_url(const std::string& text, std::string_view name) {
  auto address = url::Url::parse(text);
  // A relative address fails with the parser's own message. On success the parser's serialisation
  // replaces the original text.
  if (!address) return fail(INVALID_URL, name, address.error().message);
  return address->href();
}

std::expected<PlatformEntry, Error> read_platform_entry(const json& entry, const std::string& key) {
  std::string name = fmt::format("platforms.{}", key);
  if (!entry.is_object()) return fail(WRONG_TYPE, name, "an object");
  PlatformEntry platform;
  // The url is read before the signature, so an entry lacking both reports `platforms.<key>.url`
  // missing. Absence and a wrong type are reported apart.
  for (auto [field, target] :
       {std::pair{"url", &platform.url}, {"signature", &platform.signature}}) {
    std::string field_name = fmt::format("{}.{}", name, field);
    auto value = optional_string(entry, field, field_name, false);
    if (!value) return std::unexpected(value.error());
    if (!*value) return fail(MISSING_FIELD, field_name);
    *target = std::move(**value);
  }
  // The url is checked for being absolute only after both fields are found, so a missing signature
  // is reported before a bad url.
  auto address = absolute_url(platform.url, fmt::format("{}.url", name));
  if (!address) return std::unexpected(address.error());
  platform.url = std::move(*address);
  return platform;
}

// A key given twice makes the document invalid wherever it stands: a reader that skipped the
// ignored parts would let a document mean one thing to it and another to the next reader.
std::expected<void, Error> check_duplicate(const JsonDocument& document) {
  if (!document.duplicate) return {};
  const std::vector<std::string>& path = *document.duplicate;
  // A duplicated "name" is reported as `version`, because read_release takes name in place of
  // version.
  if (path.size() == 1) return fail(DUPLICATE_FIELD, path[0] == "name" ? "version" : path[0]);
  if (path.size() == 2 && path[0] == "platforms") return fail(DUPLICATE_PLATFORM, path[1]);
  std::string joined;
  for (const std::string& part : path) {
    // Array markers join with no dot: the path a, [], b reads "a[].b".
    if (!joined.empty() && part != ARRAY_ITEM) joined += '.';
    joined += part;
  }
  return fail(DUPLICATE_FIELD, joined);
}

// Reads `digits` decimal digits at `pos`.
std::expected<int, Error> date_number(std::string_view text, std::size_t& pos, std::size_t digits,
                                      std::string_view what) {
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i, ++pos) {
    // On failure, pos points at the offending byte, which is the byte the message names. At most
    // four digits, so the value stays at or below 9999.
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
      return fail(DATE_EXPECTED, what, pos);
    }
    value = value * 10 + (text[pos] - '0');
  }
  return value;
}

std::expected<void, Error> date_separator(std::string_view text, std::size_t& pos,
                                          std::string_view accepted, std::string_view what) {
  if (pos >= text.size() || accepted.find(text[pos]) == std::string_view::npos) {
    return fail(DATE_EXPECTED, what, pos);
  }
  ++pos;
  return {};
}

int days_in_month(int year, int month) {
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 1900 is not a leap year, 2000 is.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

}  // namespace

std::expected<Release, Error> read_release(const JsonDocument& document) {
  const json& value = document.value;
  if (!value.is_object()) return fail(NOT_AN_OBJECT);
  if (auto checked = check_duplicate(document); !checked) return std::unexpected(checked.error());

  Release release;
  const json* version = member(value, "version");
  const json* name = member(value, "name");
  // version and name are two spellings of one field, so giving both is a duplicate.
  if (version != nullptr && name != nullptr) return fail(DUPLICATE_FIELD, "version");
  if (version == nullptr) version = name;
  if (version == nullptr) return fail(MISSING_FIELD, "version");
  if (!version->is_string()) return fail(WRONG_TYPE, "version", "a string");
  auto parsed = Version::parse(strip_leading_v(version->get_ref<const std::string&>()));
  if (!parsed) return fail(INVALID_VERSION, parsed.error().message);
  release.version = std::move(*parsed);

  auto notes = optional_string(value, "notes", "notes", true);
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);

  auto pub_date = optional_string(value, "pub_date", "pub_date", true);
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date) {
    // Only the form is checked; pub_date keeps its original text.
    if (auto checked = check_date_time(**pub_date); !checked) {
      return fail(INVALID_PUB_DATE, checked.error().message);
    }
  }
  release.pub_date = std::move(*pub_date);

  // A null platforms counts as absent, which leaves the single-package form.
  if (const json* platforms = member(value, "platforms"); platforms && !platforms->is_null()) {
    if (!platforms->is_object()) return fail(WRONG_TYPE, "platforms", "an object or null");
    // Engaged before the loop, so `"platforms": {}` still selects the map form. That form needs no
    // top-level url or signature, and choose_package then fails with NO_PLATFORM_FOUND.
    release.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      auto platform = read_platform_entry(entry, key);
      if (!platform) return std::unexpected(platform.error());
      // Keys are unique here, since check_duplicate has already refused repeats.
      release.platforms->emplace(key, std::move(*platform));
    }
  }

  // The top-level address must be absolute even when the map form leaves it unused.
  auto top_url = optional_string(value, "url", "url", false);
  if (!top_url) return std::unexpected(top_url.error());
  if (*top_url) {
    auto address = absolute_url(**top_url, "url");
    if (!address) return std::unexpected(address.error());
    release.url = std::move(*address);
  }
  auto signature = optional_string(value, "signature", "signature", false);
  if (!signature) return std::unexpected(signature.error());
  release.signature = std::move(*signature);

  // The top-level url and signature are required only when there is no platforms map.
  if (!release.platforms) {
    if (!release.url) return fail(URL_NOT_SET);
    if (!release.signature) return fail(SIGNATURE_NOT_SET);
  }
  return release;
}

std::string describe(const Release& release) {
  json out = json::object();
  out["version"] = release.version.to_string();
  out["notes"] = release.notes ? json(*release.notes) : json(nullptr);
  out["pub_date"] = release.pub_date ? json(*release.pub_date) : json(nullptr);
  if (release.platforms) {
    json platforms = json::object();
    for (const auto& [key, entry] : *release.platforms) {
      platforms[key] = {{"url", entry.url}, {"signature", entry.signature}};
    }
    out["platforms"] = std::move(platforms);
  } else {
    // Safe to dereference: read_release returns no Release without platforms unless url and
    // signature are set.
    out["url"] = *release.url;
    out["signature"] = *release.signature;
  }
  // The replace handler turns invalid UTF-8 in any string into U+FFFD instead of throwing.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<void, Error> check_date_time(std::string_view text) {
  std::size_t pos = 0;
  // The accepted shape is YYYY-MM-DD, then T or t, then HH:MM:SS, an optional fraction, and Z, z
  // or ±HH:MM, with nothing after.
  auto year = date_number(text, pos, 4, "a 4-digit year");
  if (!year) return std::unexpected(year.error());
  if (auto s = date_separator(text, pos, "-", "'-'"); !s) return s;
  auto month = date_number(text, pos, 2, "a 2-digit month");
  if (!month) return std::unexpected(month.error());
  if (*month < 1 || *month > 12) return fail(DATE_OUT_OF_RANGE, "month");
  if (auto s = date_separator(text, pos, "-", "'-'"); !s) return s;
  auto day = date_number(text, pos, 2, "a 2-digit day");
  if (!day) return std::unexpected(day.error());
  if (*day < 1 || *day > days_in_month(*year, *month)) return fail(DATE_OUT_OF_RANGE, "day");
  if (auto s = date_separator(text, pos, "Tt", "'T'"); !s) return s;
  auto hour = date_number(text, pos, 2, "a 2-digit hour");
  if (!hour) return std::unexpected(hour.error());
  if (*hour > 23) return fail(DATE_OUT_OF_RANGE, "hour");
  if (auto s = date_separator(text, pos, ":", "':'"); !s) return s;
  auto minute = date_number(text, pos, 2, "2-digit minutes");
  if (!minute) return std::unexpected(minute.error());
  if (*minute > 59) return fail(DATE_OUT_OF_RANGE, "minute");
  if (auto s = date_separator(text, pos, ":", "':'"); !s) return s;
  auto second = date_number(text, pos, 2, "2-digit seconds");
  if (!second) return std::unexpected(second.error());
  // 60 passes here; once the offset is known, the leap-second check below decides it.
  if (*second > 60) return fail(DATE_OUT_OF_RANGE, "second");
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // The dot needs at least one digit, and any number may follow.
    if (pos == digits) return fail(DATE_EXPECTED, "fractional seconds", pos);
  }
  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else {
    if (auto s = date_separator(text, pos, "+-", "'Z' or an offset"); !s) return s;
    // The sign comes from the separator just consumed.
    int sign = text[pos - 1] == '-' ? -1 : 1;
    auto offset_hour = date_number(text, pos, 2, "a 2-digit offset hour");
    if (!offset_hour) return std::unexpected(offset_hour.error());
    if (*offset_hour > 23) return fail(DATE_OUT_OF_RANGE, "offset hour");
    if (auto s = date_separator(text, pos, ":", "':'"); !s) return s;
    auto offset_minute = date_number(text, pos, 2, "2-digit offset minutes");
    if (!offset_minute) return std::unexpected(offset_minute.error());
    if (*offset_minute > 59) return fail(DATE_OUT_OF_RANGE, "offset minute");
    offset_minutes = sign * (*offset_hour * 60 + *offset_minute);
  }
  if (pos != text.size()) return fail(DATE_TRAILING, pos);
  // A leap second is only ever inserted as the last second of a day in universal time.
  if (*second == 60) {
    // Both modulos keep a negative result in range. 00:59:60+01:00 gives 59 - 60 = -1, which wraps
    // to 1439 = 23:59 UTC, so it is accepted; 23:59:60+01:00 gives 1379 and fails.
    int utc_minute = ((*hour * 60 + *minute - offset_minutes) % 1440 + 1440) % 1440;
    if (utc_minute != 23 * 60 + 59) return fail(DATE_OUT_OF_RANGE, "second");
  }
  return {};
}

std::vector<std::string> platform_keys(const BuildFacts& build) {
  std::vector<std::string> keys;
  // With kind deb, target linux and arch x86_64, the keys are linux-x86_64-deb, then linux-x86_64.
  // An unknown kind leaves only the second.
  if (build.package_kind != "unknown") {
    keys.push_back(fmt::format("{}-{}-{}", build.target, build.arch, build.package_kind));
  }
  keys.push_back(fmt::format("{}-{}", build.target, build.arch));
  return keys;
}

std::expected<ChosenPackage, Error> choose_package(const Release& release,
                                                   const BuildFacts& build) {
  // The single-package form carries no platform key.
  if (!release.platforms) return ChosenPackage{{*release.url, *release.signature}, std::nullopt};
  std::vector<std::string> keys = platform_keys(build);
  for (const std::string& key : keys) {
    log::debug(LOG_TARGET, SEARCHING_TARGET, key);
    if (auto found = release.platforms->find(key); found != release.platforms->end()) {
      return ChosenPackage{found->second, key};
    }
  }
  // The message lists every key tried, in order.
  return fail(NO_PLATFORM_FOUND, keys);
}

}  // namespace kestol::updater
