// The updater service: asks the update feed whether a newer version is offered, downloads its
// package into memory and checks the package's signature. Each call is synchronous and meant for
// a worker thread; a transfer stops early when its cancel token is raised from another thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "updater/cancel.h"
#include "updater/error.h"
#include "updater/http.h"
#include "updater/settings.h"
#include "updater/version.h"
#include "url/url.h"

namespace kestol::updater {

// A newer version found by a check: what to download, how to check it, and what installing it
// at exit will need.
struct UpdateDescriptor {
  std::string version;          // normal form, no leading "v"
  std::string current_version;  // normal form
  std::string download_url;     // absolute
  std::string signature;        // base64 of the package's .minisig file
  std::optional<std::string>
      platform;  // the platform key the package was chosen by; none in flat form
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string raw_json;  // the feed document as it was read
  std::string app_name;
  VerifySettings verify;
  InstallSettings install;
  TransportSettings transport;
};

// A verified package waiting to be installed when the program exits.
struct StagedUpdate {
  UpdateDescriptor descriptor;
  std::vector<std::uint8_t> package;
};

using OnDone = std::function<void()>;

class Updater;

// Fails without endpoints, with an endpoint that is not https (unless insecure transport is
// allowed), with a current version that does not parse, or when the running executable's path
// cannot be found.
std::expected<Updater, Error> obtain(Settings settings);

class Updater {
 public:
  // The descriptor of a newer version, or nothing when the feed offers none.
  std::expected<std::optional<UpdateDescriptor>, Error> check(
      const CancelToken& cancel = CancelToken()) const;

  // The whole package, already verified. `on_chunk` sees each chunk as it arrives; `on_done`
  // is called once the last one has.
  std::expected<std::vector<std::uint8_t>, Error> download(
      const UpdateDescriptor& update, const OnChunk& on_chunk = {}, const OnDone& on_done = {},
      const CancelToken& cancel = CancelToken()) const;

  const Settings& settings() const { return settings_; }
  const std::filesystem::path& executable_path() const { return executable_path_; }

 private:
  friend std::expected<Updater, Error> obtain(Settings settings);
  Updater() = default;

  std::expected<url::Url, Error> feed_address(const url::Url& endpoint) const;

  Settings settings_;
  std::vector<url::Url> endpoints_;
  Version current_version_;
  std::filesystem::path executable_path_;
};

// Checks the package against the descriptor's signature and public key, and the version it was
// signed for against the descriptor's version.
std::expected<void, Error> verify(std::span<const std::uint8_t> package,
                                  const UpdateDescriptor& update);

}  // namespace kestol::updater
