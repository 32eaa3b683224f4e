/*
 * Finds, downloads and checks updates. obtain validates the settings, parses each endpoint and the
 * current version, and locates the running executable, giving an Updater that holds them. check
 * tries the endpoints in turn: it fills in each address's placeholders, reads the feed into memory
 * and takes the first release that reads, then offers that release only when its version passes
 * the downgrade rule. download streams the chosen package into a file in a fresh private folder
 * while feeding the signature check, then finishes that check and hands the folder, path, size and
 * hash to a StagedUpdate. remove_earlier_update_folders clears folders that earlier downloads left
 * under the temporary folder.
 */
#include "updater/updater.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "log/log.h"
#include "system/files.h"
#include "system/system.h"
#include "updater/feed.h"
#include "updater/log_target.h"
#include "updater/minisign.h"
#include "updater/staged_update.h"

namespace kestol::updater {
namespace {

constexpr std::string_view NO_ENDPOINTS = "Updater does not have any endpoints set.";
constexpr std::string_view NO_VALID_RELEASE =
    "Could not fetch a valid release JSON from the remote";
constexpr std::string_view DOWNLOAD_STATUS = "`Download request failed with status: {}`";
constexpr std::string_view INVALID_CURRENT_VERSION = "invalid current version `{}`: {}";
constexpr std::string_view INVALID_DOWNLOAD_URL = "invalid update download URL `{}`: {}";
constexpr std::string_view UNKNOWN_EXECUTABLE_PATH =
    "the path of the running executable cannot be determined on this system";

constexpr std::string_view RECORD_CHECKING = "checking for updates {}";
constexpr std::string_view RECORD_NO_CONTENT = "update endpoint returned 204 No Content";
constexpr std::string_view RECORD_RESPONSE = "update response: {}";
constexpr std::string_view RECORD_PARSED = "parsed release response {}";
constexpr std::string_view RECORD_REQUEST_FAILED = "failed to check for updates: {}";
constexpr std::string_view RECORD_BAD_STATUS =
    "update endpoint did not respond with a successful status code";
constexpr std::string_view RECORD_UNREADABLE = "failed to deserialize update response: {}";
constexpr std::string_view RECORD_INSECURE_DOWNLOAD =
    "the update download URL {} does not use the `https` protocol";
constexpr std::string_view RECORD_FOLDER_STAYS =
    "an earlier update's folder {} is still in use; a later start removes it";

constexpr std::string_view FEED_TOO_LARGE =
    "the update feed is larger than {}, the most a feed may hold; it was not read";
constexpr std::string_view PACKAGE_TOO_LARGE =
    "the update package is larger than {}, the most a package may hold; the download was given up";
constexpr std::string_view CANNOT_WRITE_PACKAGE = "the update package cannot be written to {}";
constexpr std::string_view PACKAGE_FILE_NAME = "package";

constexpr std::string_view ACCEPT_FEED = "application/json";
constexpr std::string_view ACCEPT_PACKAGE = "application/octet-stream";

// Wraps the system lookup so that its failure becomes an updater Error naming the cause; obtain
// returns that error unchanged.
std::expected<system::Path, Error> running_executable() {
  auto path = system::executable_path();
  if (!path)
    return std::unexpected(Error{fmt::format("{}: {}", UNKNOWN_EXECUTABLE_PATH, path.error())});
  return *path;
}

// Control characters, "+" and every byte outside ASCII become "%XX": 1.0.0+5 is 1.0.0%2B5.
std::string encode_version(std::string_view version) {
  std::string encoded;
  for (char c : version) {
    auto byte = static_cast<unsigned char>(c);
    // Testing the unsigned byte keeps bytes from 0x80 up from reading as negative chars, which
    // would otherwise fall under the 0x20 test.
    if (byte < 0x20 || byte == 0x7F || byte >= 0x80 || c == '+') {
      encoded += fmt::format("%{:02X}", byte);
    } else {
      encoded += c;
    }
  }
  return encoded;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// Any 2xx counts, 204 included; check tells 204 apart only after this test.
bool is_success(long status) { return status >= 200 && status <= 299; }

// "1 MiB", "1 GiB", or the number of bytes when it is not a whole number of either.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = 1024 * 1024;
  constexpr std::uint64_t GIB = 1024 * MIB;
  // The exact-multiple tests keep a size such as 1.5 MiB from being rounded: 1572864 gives
  // "1572864 bytes", 1073741824 gives "1 GiB", and 0 gives "0 bytes".
  if (bytes >= GIB && bytes % GIB == 0) return fmt::format("{} GiB", bytes / GIB);
  if (bytes >= MIB && bytes % MIB == 0) return fmt::format("{} MiB", bytes / MIB);
  return fmt::format("{} bytes", bytes);
}

constexpr std::string_view FOLDER_MARK = "-updater-";
constexpr std::size_t FOLDER_RANDOM_LENGTH = 6;

// The program's name as it stands in the folders' names.
std::string folder_app_name(std::string_view app_name) {
  std::string name(app_name);
  // Only the path separators, the drive colon and NUL are taken out, so the name stays a single
  // path component; every other character stays.
  std::erase_if(name, [](char c) { return c == '/' || c == '\\' || c == ':' || c == '\0'; });
  return name;
}

// "<app name>-<version>-updater-": the folder's name before its random part. The version is in
// normal form, so it holds no separator; anything unexpected is left out all the same.
std::string folder_prefix(const UpdateDescriptor& update) {
  std::string version;
  for (char c : update.version) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+') {
      version += c;
    }
  }
  // Example: app "Kestol" with version "1.2.0-beta.1" gives "Kestol-1.2.0-beta.1-updater-".
  return fmt::format("{}-{}{}", folder_app_name(update.app_name), version, FOLDER_MARK);
}

// The version in the name of an update's folder of `app` ("<app>-<version>-updater-XXXXXX"),
// or nothing for any other name.
std::optional<Version> folder_version(std::string_view name, std::string_view app) {
  // The app name must be followed by a hyphen. For app "app", the name
  // "app-two-1.0.0-updater-Ab12Cd" passes this test but fails below, because "two-1.0.0" does not
  // parse as a version.
  if (!name.starts_with(app) || name.size() < app.size() + 1 || name[app.size()] != '-')
    return std::nullopt;
  name.remove_prefix(app.size() + 1);
  if (name.size() < FOLDER_MARK.size() + FOLDER_RANDOM_LENGTH) return std::nullopt;
  const std::string_view random = name.substr(name.size() - FOLDER_RANDOM_LENGTH);
  if (!std::ranges::all_of(random,
                           [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  // For "1.2.3-beta-updater-Ab12Cd", the random part "Ab12Cd" comes off here and "-updater-" comes
  // off next, leaving "1.2.3-beta". Working from the end lets the version itself hold hyphens.
  name.remove_suffix(FOLDER_RANDOM_LENGTH);
  if (!name.ends_with(FOLDER_MARK)) return std::nullopt;
  name.remove_suffix(FOLDER_MARK.size());
  auto version = Version::parse(name);
  if (!version) return std::nullopt;
  return *version;
}

}  // namespace

std::vector<system::Path> remove_earlier_update_folders(const system::Path& temp_dir,
                                                        std::string_view app_name,
                                                        const Version& current) {
  const std::string app = folder_app_name(app_name);
  std::vector<system::Path> stayed;
  std::error_code error;
  for (const system::Path& folder : system::subfolders(temp_dir, error)) {
    auto version = folder_version(system::utf8(folder.filename()), app);
    // Names that are not update folders, and versions newer than current, are passed over and not
    // reported. With current 1.2.0, "app-1.1.0-updater-Ab12Cd" and "app-1.2.0-updater-Ab12Cd" are
    // removed, while "app-1.3.0-updater-Ab12Cd" is left untouched.
    if (!version || *version > current) continue;
    // Only a folder that remove_folder could not take away is returned.
    if (!remove_folder(folder)) stayed.push_back(folder);
  }
  return stayed;
}

// Each folder that stays is only logged at debug level; this call itself never fails.
void Updater::remove_earlier_update_folders() const {
  for (const system::Path& folder : updater::remove_earlier_update_folders(
           system::temp_dir(), settings_.app_name, current_version_))
    log::debug(LOG_TARGET, RECORD_FOLDER_STAYS, system::utf8(folder));
}

std::expected<Updater, Error> obtain(Settings settings) {
  // All checks run before an Updater is built, so a failed obtain gives no Updater at all.
  if (settings.endpoints.empty()) return std::unexpected(Error{std::string(NO_ENDPOINTS)});
  if (auto checked = check_settings(settings); !checked) return std::unexpected(checked.error());
  Updater updater;
  for (const std::string& endpoint : settings.endpoints) {
    // check_settings has parsed every endpoint already.
    updater.endpoints_.push_back(*url::Url::parse(endpoint));
  }
  // The parse is strict, so a leading "v" or surrounding spaces in the build facts fail here with
  // the parser's message.
  auto current = Version::parse(settings.build.current_version);
  if (!current) {
    return std::unexpected(Error{fmt::format(
        INVALID_CURRENT_VERSION, settings.build.current_version, current.error().message)});
  }
  updater.current_version_ = std::move(*current);
  auto executable = running_executable();
  if (!executable) return std::unexpected(executable.error());
  updater.executable_path_ = std::move(*executable);
  // settings is moved last because the steps above still read its endpoints and build facts.
  updater.settings_ = std::move(settings);
  return updater;
}

std::expected<url::Url, Error> Updater::feed_address(const url::Url& endpoint) const {
  // Starts from the parsed endpoint's normalised text, fills in the placeholders, and then parses
  // the result again so that the caller gets a checked URL.
  std::string address = endpoint.href();
  const BuildFacts& build = settings_.build;
  std::string version = encode_version(current_version_.to_string());
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", version},
      {"target", build.target},
      {"arch", build.arch},
      {"bundle_type", build.package_kind},
  };
  // The normalised address has its braces percent-encoded where the parser encodes them (the
  // path) and left as written elsewhere (the query), so both spellings are filled in.
  for (const auto& [name, value] : values) {
    // Example: a path written as /{{target}}/{{arch}} appears here as
    // /%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D, which this pass fills in.
    replace_all(address, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  for (const auto& [name, value] : values) {
    // "{{{{{}}}}}" formats to "{{name}}", the literal spelling that the query keeps.
    replace_all(address, fmt::format("{{{{{}}}}}", name), value);
  }
  auto parsed = url::Url::parse(address);
  if (!parsed) return std::unexpected(Error{parsed.error().message});
  return std::move(*parsed);
}

std::expected<std::optional<UpdateDescriptor>, Error> Updater::check(
    const CancelToken& cancel) const {
  // last_error holds the latest request or read failure. A success clears it, and a non-2xx status
  // leaves it as it was.
  std::optional<Error> last_error;
  std::optional<Release> release;
  std::string raw_json;
  for (const url::Url& endpoint : endpoints_) {
    auto address = feed_address(endpoint);
    // An address that does not parse after filling ends the whole check instead of moving on to
    // the next endpoint.
    if (!address) return std::unexpected(address.error());
    log::debug(LOG_TARGET, RECORD_CHECKING, address->href());
    std::string body;
    // The whole feed is gathered in memory; the size limit and the message for exceeding it are
    // handed to http_get together.
    auto status = http_get(
        address->href(), ACCEPT_FEED, settings_.transport,
        BodyLimit{settings_.transport.max_feed_bytes,
                  fmt::format(FEED_TOO_LARGE, size_text(settings_.transport.max_feed_bytes))},
        [&](std::span<const std::uint8_t> piece) -> std::expected<void, Error> {
          body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
          return {};
        },
        {}, cancel);
    if (!status) {
      // A cancelled check returns at once instead of trying the remaining endpoints.
      if (cancel.cancelled()) return std::unexpected(status.error());
      log::error(LOG_TARGET, RECORD_REQUEST_FAILED, status.error().message);
      last_error = status.error();
      continue;
    }
    if (!is_success(*status)) {
      log::error(LOG_TARGET, RECORD_BAD_STATUS);
      continue;
    }
    // 204 is a success that means no update, and it ends the search even when later endpoints
    // exist.
    if (*status == 204) {
      log::debug(LOG_TARGET, RECORD_NO_CONTENT);
      return std::nullopt;
    }
    auto document = parse_json(body);
    // Unlike a failed request or a failed read_release, a body that is not JSON returns at once
    // without trying the next endpoint.
    if (!document) return std::unexpected(document.error());
    // The replace handler turns invalid UTF-8 in strings into replacement characters instead of
    // throwing; this one text is both logged and kept as raw_json.
    std::string dumped =
        document->value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    log::debug(LOG_TARGET, RECORD_RESPONSE, dumped);
    auto read = read_release(*document);
    if (!read) {
      log::error(LOG_TARGET, RECORD_UNREADABLE, read.error().message);
      last_error = read.error();
      continue;
    }
    log::debug(LOG_TARGET, RECORD_PARSED, describe(*read));
    last_error.reset();
    release = std::move(*read);
    raw_json = std::move(dumped);
    break;
  }
  // Example: endpoint one times out and endpoint two answers 500, so last_error still holds the
  // timeout and that is returned. Had both answered 500, no error would be held and
  // NO_VALID_RELEASE would be returned.
  if (last_error) return std::unexpected(*last_error);
  if (!release) return std::unexpected(Error{std::string(NO_VALID_RELEASE)});

  // Example with current 1.2.0: a feed offering 1.1.0 is taken only when downgrades are allowed,
  // and 1.2.0 itself never is. Build metadata counts, so 1.2.0+1 is newer than 1.2.0.
  bool offered = settings_.allow_downgrades ? release->version != current_version_
                                            : release->version > current_version_;
  if (!offered) return std::nullopt;

  // The package is chosen only once an update is offered, so a feed that lacks a package for this
  // build still answers "no update" when its version is not newer.
  auto package = choose_package(*release, settings_.build);
  if (!package) return std::unexpected(package.error());

  return UpdateDescriptor{
      .version = release->version.to_string(),
      .current_version = current_version_.to_string(),
      .download_url = std::move(package->entry.url),
      .signature = std::move(package->entry.signature),
      .platform = std::move(package->platform),
      .notes = std::move(release->notes),
      .pub_date = std::move(release->pub_date),
      .raw_json = std::move(raw_json),
      .app_name = settings_.app_name,
      .verify = settings_.verify,
      .install = settings_.install,
      .transport = settings_.transport,
  };
}

std::expected<StagedUpdate, Error> Updater::download(const UpdateDescriptor& update,
                                                     const OnChunk& on_chunk, const OnDone& on_done,
                                                     const CancelToken& cancel) const {
  auto address = url::Url::parse(update.download_url);
  if (!address) {
    return std::unexpected(
        Error{fmt::format(INVALID_DOWNLOAD_URL, update.download_url, address.error().message)});
  }
  // A non-https address only produces a warning and the download goes on; the warning is left out
  // when insecure transport is explicitly allowed.
  if (address->scheme() != "https" && !update.transport.dangerous_insecure_transport_protocol) {
    log::warn(LOG_TARGET, RECORD_INSECURE_DOWNLOAD, address->href());
  }
  // The signature and key are read before the folder is made, so an unusable signature fails with
  // nothing created on disk.
  auto check = SignatureCheck::begin(update.signature, update.verify.pubkey);
  if (!check) return std::unexpected(check.error());

  auto folder = PrivateFolder::create(folder_prefix(update));
  if (!folder) return std::unexpected(folder.error());
  system::Path package_path = folder->path() / system::from_utf8(PACKAGE_FILE_NAME);
  // Using fclose as the deleter closes the file on every early return below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(system::open_file(package_path, "wb"),
                                                       &std::fclose);
  if (!file)
    return std::unexpected(Error{fmt::format(CANNOT_WRITE_PACKAGE, system::utf8(package_path))});

  std::uint64_t size = 0;
  auto status = http_get(
      address->href(), ACCEPT_PACKAGE, update.transport,
      BodyLimit{update.transport.max_package_bytes,
                fmt::format(PACKAGE_TOO_LARGE, size_text(update.transport.max_package_bytes))},
      [&](std::span<const std::uint8_t> piece) -> std::expected<void, Error> {
        // Each piece is written, then fed to the signature check, then counted, so the hash and
        // size cover exactly the bytes in the file. A short write returns an error to http_get
        // from inside the callback.
        if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size())
          return std::unexpected(
              Error{fmt::format(CANNOT_WRITE_PACKAGE, system::utf8(package_path))});
        check->update(piece);
        size += piece.size();
        return {};
      },
      on_chunk, cancel);
  if (!status) return std::unexpected(status.error());
  if (!is_success(*status)) {
    return std::unexpected(Error{fmt::format(DOWNLOAD_STATUS, status_text(*status))});
  }
  // release() hands the FILE to fclose here, so the deleter does not close it a second time. The
  // result is checked because buffered data is flushed at close, and a failure there means the
  // file is incomplete.
  if (std::fclose(file.release()) != 0)
    return std::unexpected(Error{fmt::format(CANNOT_WRITE_PACKAGE, system::utf8(package_path))});
  // on_done runs after the file is closed but before the signature is finished, so it also runs
  // for a package whose signature then fails.
  if (on_done) on_done();

  // The hash was made as the bytes arrived: what is left is the signature arithmetic.
  PackageHash hash;
  auto trusted_comment = check->finish(&hash);
  if (!trusted_comment) return std::unexpected(trusted_comment.error());
  // Besides the signature arithmetic, the version named in the trusted comment is compared with
  // the descriptor's version, as require_signed_version directs.
  auto signed_for =
      check_signed_version(*trusted_comment, update.version, update.verify.require_signed_version);
  if (!signed_for) return std::unexpected(signed_for.error());
  // Only this path hands the folder to the staged update; the size and hash are those gathered
  // during the transfer.
  return StagedUpdate(update, folder->release(), std::move(package_path), size, hash);
}

std::expected<void, Error> verify(std::span<const std::uint8_t> package,
                                  const UpdateDescriptor& update) {
  // The in-memory counterpart of download's check: the same signature, key and signed-version
  // rules, applied in one step to bytes that are already loaded.
  auto trusted_comment = verify_signature(package, update.signature, update.verify.pubkey);
  if (!trusted_comment) return std::unexpected(trusted_comment.error());
  return check_signed_version(*trusted_comment, update.version,
                              update.verify.require_signed_version);
}

}  // namespace kestol::updater
