// Release signatures in minisign's format, checked with libsodium. The key and the signature
// arrive as base64 of the whole .pub and .minisig files, as the feed and the configuration
// carry them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/error.h"

namespace kestol::updater {

// The base64 text of a whole .pub or .minisig file, as the configuration and the feed carry it.
std::string encode_base64(std::string_view file);

// Checks `package` against the signature with the key, and gives the signature's trusted
// comment. Tag "Ed" signs the bytes themselves, tag "ED" their BLAKE2b-512 hash.
std::expected<std::string, Error> verify_signature(std::span<const std::uint8_t> package,
                                                   std::string_view signature_base64,
                                                   std::string_view pubkey_base64);

// The version a trusted comment says the release was signed for: the rest of its first
// tab-separated field that begins with "version:".
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Whether a release signed with `trusted_comment` may be installed as `announced_version`.
std::expected<void, Error> check_signed_version(std::string_view trusted_comment,
                                                std::string_view announced_version,
                                                bool require_signed_version);

}  // namespace kestol::updater
