// The updater's steps as one call each, with an updater of their own: for tests that look at one
// step's outcome. Header-only, so that the Windows tests use it too.
#pragma once

#include <expected>
#include <optional>

#include "updater/updater.h"

namespace kestol::updater::testing {

inline std::expected<std::optional<UpdateDescriptor>, Error> check(const Settings& settings) {
  auto updater = obtain(settings);
  if (!updater) return std::unexpected(updater.error());
  return updater->check();
}

// Checks, expecting an update, and downloads it.
inline std::expected<StagedUpdate, Error> download(const Settings& settings) {
  auto updater = obtain(settings);
  if (!updater) return std::unexpected(updater.error());
  auto update = updater->check();
  if (!update) return std::unexpected(update.error());
  if (!*update) return std::unexpected(Error{"no update offered"});
  return updater->download(**update);
}

}  // namespace kestol::updater::testing
