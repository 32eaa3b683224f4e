// The updater service: asks the update feed whether a newer version is offered, downloads its
// package into a private file and checks the package's signature. Each call is synchronous and
// meant for a worker thread; a transfer stops early when its cancel token is raised from another
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "system/path.h"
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
//
// The package lies in a file of its own, `package_path()`, alone in a private folder that the
// download made under the system's temporary folder: created with mode 0700 and a name that ends
// in six random characters ("<app name>-<version>-updater-XXXXXX"), so that no other user can
// read, replace or predict it. Its BLAKE2b-512 hash was computed as the bytes arrived, and the
// signature was checked against that before the download answered.
//
// The staged update owns the folder: destroying it, or remove_files(), removes the folder with
// everything in it. It moves but does not copy.
class StagedUpdate {
 public:
  StagedUpdate(UpdateDescriptor descriptor, system::Path folder, system::Path package,
               std::uint64_t size, std::array<std::uint8_t, 64> hash);
  StagedUpdate(StagedUpdate&& other) noexcept;
  StagedUpdate& operator=(StagedUpdate&& other) noexcept;
  StagedUpdate(const StagedUpdate&) = delete;
  StagedUpdate& operator=(const StagedUpdate&) = delete;
  ~StagedUpdate();

  const UpdateDescriptor& descriptor() const { return descriptor_; }
  // The private folder, and the package file in it.
  const system::Path& folder() const { return folder_; }
  const system::Path& package_path() const { return package_; }
  std::uint64_t package_size() const { return size_; }
  // BLAKE2b-512 of the package as it was downloaded.
  const std::array<std::uint8_t, 64>& package_hash() const { return hash_; }

  // Checks the package file once more before anything runs it: reads it in pieces (memory does
  // not grow with the package), and fails unless it still has the size and hash it was
  // downloaded with, its signature verifies against the descriptor's public key, and the version
  // it was signed for is the descriptor's. The cost is one pass of the hash over the file.
  std::expected<void, Error> verify() const;

  // Removes the folder and the package now, for a process that may end without destroying this
  // staged update. Answers whether the folder is gone; what is left of it (a file that another
  // process still holds open) is removed by a later start (remove_earlier_update_folders).
  bool remove_files() noexcept;

 private:
  UpdateDescriptor descriptor_;
  system::Path folder_;
  system::Path package_;
  std::uint64_t size_ = 0;
  std::array<std::uint8_t, 64> hash_{};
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

  // Downloads the package into a private folder of its own and verifies it as it arrives; gives
  // the staged update, or an error with nothing left on disk. The signature and key are read
  // first, so a signature that cannot be used fails before the package is requested. A package
  // larger than the transport's `max_package_bytes` is refused (by its announced length, or as it
  // streams). `on_chunk` sees each chunk as it arrives; `on_done` is called once the last one has.
  std::expected<StagedUpdate, Error> download(const UpdateDescriptor& update,
                                              const OnChunk& on_chunk = {},
                                              const OnDone& on_done = {},
                                              const CancelToken& cancel = CancelToken()) const;

  // remove_earlier_update_folders for this program and its version, in the user's temporary
  // folder.
  void remove_earlier_update_folders() const;

  const Settings& settings() const { return settings_; }
  const system::Path& executable_path() const { return executable_path_; }

 private:
  friend std::expected<Updater, Error> obtain(Settings settings);
  Updater() = default;

  std::expected<url::Url, Error> feed_address(const url::Url& endpoint) const;

  Settings settings_;
  std::vector<url::Url> endpoints_;
  Version current_version_;
  system::Path executable_path_;
};

// Removes what earlier updates left in the temporary folder `temp_dir`: the folders named
// "<app name>-<version>-updater-XXXXXX" (downloads, and the folders their installers ran from) of
// versions no newer than `current`, which no update to come needs. A folder still in use (an
// installer that has not yet ended) stays, for a later start. Answers the folders that stay.
std::vector<system::Path> remove_earlier_update_folders(const system::Path& temp_dir,
                                                        std::string_view app_name,
                                                        const Version& current);

// Checks a package held in memory against the descriptor's signature and public key, and the
// version it was signed for against the descriptor's version.
std::expected<void, Error> verify(std::span<const std::uint8_t> package,
                                  const UpdateDescriptor& update);

}  // namespace kestol::updater
