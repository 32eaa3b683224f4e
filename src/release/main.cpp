// kestol-release: the tool for the people who publish updates. It asks a feed what the program
// would be offered, fetches and verifies a package as the program would, verifies a local file,
// and writes feed documents the program accepts.
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "log/log.h"
#include "release/options.h"
#include "updater/feed.h"
#include "updater/minisign.h"
#include "updater/settings.h"
#include "updater/staged_update.h"
#include "updater/updater.h"

namespace kestol::release {
namespace {

namespace updater = kestol::updater;

// A successful Outcome carries EXIT_OK or EXIT_FAILED; main turns every UsageError into EXIT_USAGE
// after printing USAGE.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Printed for the help commands and after every usage error; keep it in step with the option
// tables below, since Options::parse rejects any option they do not list.
constexpr std::string_view USAGE = R"(usage:
  kestol-release check --endpoint URL (--pubkey BASE64 | --pubkey-file minisign.pub)
                       [--current VERSION] [--target T] [--arch A] [--bundle KIND]
                       [--cafile PEM] [--timeout SECONDS] [--verbose]
      Asks the feed as the program would; prints the update as JSON, or "no update".
      KIND is one of: deb, rpm, appimage, msi, nsis. --timeout bounds each request as a whole;
      without it a request still fails once nothing has arrived for 60 seconds.
  kestol-release fetch --endpoint URL (--pubkey BASE64 | --pubkey-file minisign.pub)
                       --out FILE [the options of check]
      Checks, downloads and verifies the package, and writes it to FILE.
  kestol-release verify (--pubkey BASE64 | --pubkey-file minisign.pub)
                        --signature-file FILE.minisig [--version V] FILE
      Verifies a local package; prints "verified".
  kestol-release feed --version V --url URL --signature-file FILE.minisig
                      [--platform KEY]... [--notes TEXT] [--pub-date TIME]
      Prints a feed document for one package; TIME is written like 2024-05-01T12:00:00Z.
)";
constexpr std::string_view NO_UPDATE = "no update";
constexpr std::string_view VERIFIED = "verified";
constexpr std::string_view CANNOT_READ = "cannot read {}: {}";
constexpr std::string_view CANNOT_WRITE = "cannot write {}";

// A mistake in the command line: reported with the usage text and status 2.
struct UsageError {
  std::string message;
};

using Outcome = std::expected<int, UsageError>;

// Binary mode keeps the bytes as they are. Only a failed open or a stream left bad counts as an
// error, and an empty file yields an empty string.
std::expected<std::string, std::string> read_text_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(fmt::format(CANNOT_READ, path, "cannot open the file"));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::unexpected(fmt::format(CANNOT_READ, path, "read error"));
  return text;
}

// A whole number of seconds above zero, as --timeout takes it.
std::expected<std::chrono::milliseconds, std::string> parse_seconds(std::string_view text) {
  long long seconds = 0;
  // end must reach the end of the text, so "30s" or " 30" are refused. An out-of-range number
  // comes back with an error code and is refused too. "90" becomes 90 seconds, returned as 90000
  // milliseconds.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || seconds <= 0 ||
      seconds > 24 * 60 * 60) {
    return std::unexpected(
        fmt::format("--timeout '{}' is not a number of seconds from 1 to 86400", text));
  }
  return std::chrono::seconds(seconds);
}

// Copies the verified package to `out` in pieces; `out` may also be a device such as /dev/null.
std::expected<void, std::string> copy_package(const system::Path& package, const std::string& out) {
  // trunc replaces any existing content. Write failures inside the callback are not checked one by
  // one: they leave the stream failed, which the check after close() catches.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) return std::unexpected(fmt::format(CANNOT_WRITE, out));
  auto read = updater::read_in_pieces(package, [&](std::span<const std::uint8_t> piece) {
    file.write(reinterpret_cast<const char*>(piece.data()),
               static_cast<std::streamsize>(piece.size()));
  });
  if (!read) return std::unexpected(read.error().message);
  // Closing flushes the last buffered bytes, so a failure from flushing or from any earlier write
  // shows in the stream's state only after this.
  file.close();
  if (!file) return std::unexpected(fmt::format(CANNOT_WRITE, out));
  return {};
}

// For failures that are not command-line mistakes: the message goes to stderr without the usage
// text, with status 1.
int fail(std::string_view message) {
  fmt::print(stderr, "{}\n", message);
  return EXIT_FAILED;
}

// The public key text from --pubkey, or from the minisign.pub file that --pubkey-file names.
std::expected<std::string, std::string> pubkey_option(const Options& options) {
  // Equal answers mean both options or neither were given; both cases are refused.
  if (options.has("pubkey") == options.has("pubkey-file")) {
    return std::unexpected("give exactly one of --pubkey and --pubkey-file");
  }
  if (auto text = options.value("pubkey")) return *text;
  auto file = read_text_file(*options.value("pubkey-file"));
  if (!file) return std::unexpected(file.error());
  // The file's whole contents are passed on base64-encoded, not parsed here.
  return updater::encode_base64(*file);
}

// ordered_json keeps the keys in the order listed. An absent optional field is written as null
// rather than left out, so the output always has the same seven keys.
nlohmann::ordered_json descriptor_json(const updater::UpdateDescriptor& update) {
  auto optional = [](const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  return {
      {"version", update.version},
      {"current_version", update.current_version},
      {"url", update.download_url},
      {"signature", update.signature},
      {"platform", optional(update.platform)},
      {"notes", optional(update.notes)},
      {"pub_date", optional(update.pub_date)},
  };
}

void print_json(const nlohmann::ordered_json& value) {
  // Indents by 2. With error_handler_t::replace, invalid UTF-8 in a string is replaced with U+FFFD
  // instead of throwing.
  fmt::print("{}\n", value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Rules are {name, takes_value, repeatable}. --endpoint may repeat, and --verbose is a flag. --out
// is listed for both commands because they share this table, and check_or_fetch refuses it for
// check.
constexpr OptionRule CHECK_OPTIONS[] = {
    {"endpoint", true, true},
    {"pubkey"},
    {"pubkey-file"},
    {"current"},
    {"target"},
    {"arch"},
    {"bundle"},
    {"cafile"},
    {"timeout"},
    {"out"},
    {"verbose", false},
};

Outcome check_or_fetch(std::span<const std::string_view> args, bool fetch) {
  auto options = Options::parse(args, CHECK_OPTIONS, 0);
  if (!options) return std::unexpected(UsageError{options.error()});
  if (!options->has("endpoint")) return std::unexpected(UsageError{"--endpoint is required"});
  // One comparison covers both mistakes: fetch without --out, and check with --out.
  if (fetch != options->has("out")) {
    return std::unexpected(
        UsageError{fetch ? "--out is required" : "--out belongs to fetch, not check"});
  }
  auto pubkey = pubkey_option(*options);
  if (!pubkey) return std::unexpected(UsageError{pubkey.error()});

  // Starts from the program's own configured settings, so only what the command line names is
  // overridden.
  auto settings = updater::settings_from_config();
  if (!settings) return fail(settings.error().message);
  settings->endpoints = options->values("endpoint");
  settings->verify.pubkey = *pubkey;
  if (auto current = options->value("current")) settings->build.current_version = *current;
  if (auto target = options->value("target")) settings->build.target = *target;
  if (auto arch = options->value("arch")) settings->build.arch = *arch;
  if (auto bundle = options->value("bundle")) {
    auto kind = updater::package_kind(*bundle);
    // "unknown" is refused here even if package_kind accepts it.
    if (!kind || *bundle == "unknown") {
      return std::unexpected(
          UsageError{fmt::format("--bundle '{}' is not a package kind; the kinds are {}", *bundle,
                                 updater::package_kinds_text())});
    }
    settings->build.package_kind = std::string(*kind);
  }
  if (auto timeout = options->value("timeout")) {
    auto seconds = parse_seconds(*timeout);
    if (!seconds) return std::unexpected(UsageError{seconds.error()});
    settings->transport.timeout = *seconds;
  }
  if (auto ca_file = options->value("cafile")) settings->transport.ca_file = *ca_file;
  // Logging goes to stderr, so stdout still holds only the result.
  if (options->has("verbose")) log::set_sink(log::stderr_sink());

  auto service = updater::obtain(std::move(*settings));
  if (!service) return fail(service.error().message);
  auto update = service->check();
  if (!update) return fail(update.error().message);
  // The check succeeded but answered an empty optional, which means no update; that is status 0.
  if (!*update) {
    fmt::print("{}\n", NO_UPDATE);
    return EXIT_OK;
  }
  // The JSON is printed only after the package is downloaded and written, so a failed fetch prints
  // no descriptor.
  if (fetch) {
    auto staged = service->download(**update);
    if (!staged) return fail(staged.error().message);
    // Present, because the check above requires --out whenever fetch is set.
    std::string out = *options->value("out");
    if (auto written = copy_package(staged->package_path(), out); !written) {
      return fail(written.error());
    }
  }
  print_json(descriptor_json(**update));
  return EXIT_OK;
}

// Parsed with at most one positional, the package path.
constexpr OptionRule VERIFY_OPTIONS[] = {
    {"pubkey"}, {"pubkey-file"}, {"signature-file"}, {"version"}};

Outcome verify(std::span<const std::string_view> args) {
  auto options = Options::parse(args, VERIFY_OPTIONS, 1);
  if (!options) return std::unexpected(UsageError{options.error()});
  if (!options->has("signature-file")) {
    return std::unexpected(UsageError{"--signature-file is required"});
  }
  if (options->positionals().empty()) {
    return std::unexpected(UsageError{"the package FILE to verify is missing"});
  }
  auto pubkey = pubkey_option(*options);
  if (!pubkey) return std::unexpected(UsageError{pubkey.error()});
  // The signature file is passed on base64-encoded whole, like --pubkey-file.
  auto signature_file = read_text_file(*options->value("signature-file"));
  if (!signature_file) return fail(signature_file.error());
  std::string signature = updater::encode_base64(*signature_file);
  // The check must run in order: begin, then update with every piece of the file, then finish,
  // which answers the trusted comment only if the signature matches.
  auto check = updater::SignatureCheck::begin(signature, *pubkey);
  if (!check) return fail(check.error().message);

  // Either form of signature streams: the file is read in pieces, as minisign itself does.
  const std::string& path = options->positionals().front();
  auto read = updater::read_in_pieces(
      system::from_utf8(path), [&](std::span<const std::uint8_t> piece) { check->update(piece); });
  if (!read) return fail(read.error().message);
  auto trusted_comment = check->finish();
  if (!trusted_comment) return fail(trusted_comment.error().message);
  // --version is optional; without it any signed version passes.
  if (auto version = options->value("version")) {
    auto matches = updater::check_signed_version(*trusted_comment, *version, false);
    if (!matches) return fail(matches.error().message);
  }
  fmt::print("{}\n", VERIFIED);
  return EXIT_OK;
}

// --platform is the only option here that may repeat.
constexpr OptionRule FEED_OPTIONS[] = {
    {"version"}, {"url"}, {"signature-file"}, {"platform", true, true}, {"notes"}, {"pub-date"}};

Outcome feed(std::span<const std::string_view> args) {
  auto options = Options::parse(args, FEED_OPTIONS, 0);
  if (!options) return std::unexpected(UsageError{options.error()});
  for (std::string_view required : {"version", "url", "signature-file"}) {
    if (!options->has(required)) {
      return std::unexpected(UsageError{fmt::format("--{} is required", required)});
    }
  }
  auto signature_file = read_text_file(*options->value("signature-file"));
  if (!signature_file) return fail(signature_file.error());
  std::string signature = updater::encode_base64(*signature_file);
  // Checked before the document is built, so an unreadable signature fails with the file's name.
  if (auto readable = updater::check_signature_text(signature); !readable) {
    return fail(fmt::format("{} does not hold a minisign signature: {}",
                            *options->value("signature-file"), readable.error().message));
  }

  // ordered_json keeps insertion order, so "version" is printed first, then notes and pub_date if
  // given.
  nlohmann::ordered_json document = {{"version", *options->value("version")}};
  if (auto notes = options->value("notes")) document["notes"] = *notes;
  if (auto pub_date = options->value("pub-date")) document["pub_date"] = *pub_date;
  std::vector<std::string> platforms = options->values("platform");
  // Without --platform, url and signature sit at the top level. Otherwise every key maps to the
  // same url and signature: --platform a --platform b gives two identical entries.
  if (platforms.empty()) {
    document["url"] = *options->value("url");
    document["signature"] = signature;
  } else {
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    for (const std::string& key : platforms) {
      // Options::parse allows --platform to repeat, so a duplicate key is caught here.
      if (map.contains(key)) {
        return std::unexpected(UsageError{fmt::format("platform '{}' given more than once", key)});
      }
      map[key] = {{"url", *options->value("url")}, {"signature", signature}};
    }
    document["platforms"] = std::move(map);
  }

  // Read back with the program's own reader, so the tool never prints a document it refuses.
  std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // If the program's reader refuses the document, nothing reaches stdout and the status is 1.
  auto parsed = updater::parse_json(text);
  if (!parsed) return fail(parsed.error().message);
  if (auto release = updater::read_release(*parsed); !release) {
    return fail(release.error().message);
  }
  fmt::print("{}\n", text);
  return EXIT_OK;
}

// The first argument chooses the command, and only the rest is parsed with that command's rules.
Outcome run(std::span<const std::string_view> args) {
  if (args.empty()) return std::unexpected(UsageError{"a command is required"});
  std::string_view command = args.front();
  auto rest = args.subspan(1);
  if (command == "--help" || command == "-h" || command == "help") {
    fmt::print("{}", USAGE);
    return EXIT_OK;
  }
  if (command == "check") return check_or_fetch(rest, false);
  if (command == "fetch") return check_or_fetch(rest, true);
  if (command == "verify") return verify(rest);
  if (command == "feed") return feed(rest);
  return std::unexpected(UsageError{fmt::format("unknown command '{}'", command)});
}

}  // namespace
}  // namespace kestol::release

int main(int argc, char** argv) {
  try {
    // argv[0], the program's own name, is skipped.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto outcome = kestol::release::run(args);
    if (outcome) return *outcome;
    // The usage error, a blank line, then the full usage text.
    fmt::print(stderr, "kestol-release: {}\n\n{}", outcome.error().message, kestol::release::USAGE);
    return kestol::release::EXIT_USAGE;
  } catch (const std::exception& error) {
    // An exception escaping a command ends the run with status 1, not 2.
    std::fprintf(stderr, "kestol-release: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "kestol-release: unexpected failure\n");
  }
  return kestol::release::EXIT_FAILED;
}
