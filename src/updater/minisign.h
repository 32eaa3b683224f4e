// Release signatures in minisign's format, checked with libsodium. The key and the signature
// arrive as base64 of the whole .pub and .minisig files, as the feed and the configuration
// carry them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/error.h"

namespace kestol::updater {

// The base64 text of a whole .pub or .minisig file, as the configuration and the feed carry it.
std::string encode_base64(std::string_view file);

inline constexpr std::size_t HASH_BYTES = 64;  // BLAKE2b-512
using PackageHash = std::array<std::uint8_t, HASH_BYTES>;

// The check of one package against one signature and key, fed in pieces as the package is read
// or downloaded, so memory does not grow with the package. Both forms stream: a signature with
// tag "ED" covers the BLAKE2b-512 hash of the package; one with tag "Ed" covers the bytes
// themselves, whose Ed25519 hash is made as they pass.
class SignatureCheck {
 public:
  // Fails when the key or the signature cannot be read, or when the signature was made with
  // another key.
  static std::expected<SignatureCheck, Error> begin(std::string_view signature_base64,
                                                    std::string_view pubkey_base64);
  SignatureCheck(SignatureCheck&&) noexcept;
  SignatureCheck& operator=(SignatureCheck&&) noexcept;
  ~SignatureCheck();

  bool prehashed() const;

  // Every piece of the package in order, then finish() once; gives the signature's trusted
  // comment. `hash`, when given, receives the BLAKE2b-512 hash of the pieces, whatever the form.
  void update(std::span<const std::uint8_t> piece);
  std::expected<std::string, Error> finish(PackageHash* hash = nullptr);

  // The whole package at once: update() and finish().
  std::expected<std::string, Error> verify(std::span<const std::uint8_t> package);

 private:
  struct State;
  explicit SignatureCheck(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether the base64 text of a .minisig file holds a signature that can be read; fails with the
// error a check would give. Nothing is verified.
std::expected<void, Error> check_signature_text(std::string_view signature_base64);

// The check of a package held in memory; gives the signature's trusted comment.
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
