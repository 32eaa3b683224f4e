/*
 * Checks minisign release signatures with libsodium. The base64 text of the .pub and .minisig
 * files is decoded, split into lines and parsed into a key and a signature, and their key ids must
 * match. SignatureCheck keeps both in a heap State with a BLAKE2b-512 state fed every piece, plus,
 * for the "Ed" form, a SHA-512 state seeded with R and the key. finish() verifies the package
 * signature against the hash or the streamed SHA-512, then the global signature over the signature
 * and trusted comment, and returns that comment. signed_version and check_signed_version then tie
 * the comment's version to the announced one.
 */
#include "updater/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "text/utf8.h"
#include "updater/version.h"

namespace kestol::updater {
namespace {

constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view UNEXPECTED_ALGORITHM = "Unexpected signature algorithm";
constexpr std::string_view DIFFERENT_KEY =
    "The signature was created with a different key than the one provided";
constexpr std::string_view VERIFICATION_FAILED = "The signature verification failed";
constexpr std::string_view SODIUM_UNAVAILABLE = "libsodium could not be initialised";
constexpr std::string_view INVALID_BASE64 = "the {} is not valid base64 text";
constexpr std::string_view NOT_UTF8 =
    "the base64 text `{}` cannot be decoded into UTF-8 text; give the contents of the release's "
    "signature file as a string";
constexpr std::string_view VERSION_MISMATCH =
    "The update was signed for version {} but the update endpoint announced version {}. The "
    "endpoint response may have been tampered with to force installing a different release.";
constexpr std::string_view VERSION_NOT_SIGNED =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// The third line of a .minisig file must start with this prefix. It is cut off, so the trusted
// comment that the global signature covers and finish() returns is only the text after it.
constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";
constexpr std::string_view VERSION_FIELD_PREFIX = "version:";

// Both files carry an eight-byte key id right after the two-byte algorithm tag; begin() refuses a
// signature whose id differs from the key's.
constexpr std::size_t KEY_ID_BYTES = 8;
using KeyId = std::array<std::uint8_t, KEY_ID_BYTES>;

// A public key as read from line two of a .pub file, whose 42 decoded bytes are the tag "Ed", the
// key id and the 32-byte Ed25519 key.
struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// A signature as read from a .minisig file. Line two decodes to 74 bytes: the tag, the key id and
// a 64-byte signature whose first 32 bytes are R and last 32 are S. Line three is the trusted
// comment and line four the 64-byte global signature.
struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

Error invalid_encoding() { return Error{std::string(INVALID_ENCODING)}; }

// Standard base64 with padding, nothing ignored.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // At most 3 bytes come from every 4 characters, plus slack: 44 characters leave room for 36
  // bytes, and a padded 32-byte value decodes to a length of 32.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Decoding stops at the first character outside the alphabet. Requiring `end` to reach the
  // text's end refuses any trailing text, such as a line feed, instead of ignoring it.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The text of a .pub or .minisig file from its base64 form.
// `what` names the text in the error ("signature", "public key"); the text itself is not repeated,
// since a server may send anything there, of any length.
std::expected<std::string, Error> decode_file(std::string_view base64, std::string_view what) {
  auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected(Error{fmt::format(INVALID_BASE64, what)});
  std::string text(bytes->begin(), bytes->end());
  if (!text::is_utf8(text)) return std::unexpected(Error{fmt::format(NOT_UTF8, base64)});
  return text;
}

// Splits into lines at line feeds, dropping a carriage return before each.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // An empty text gives no lines, and a final line feed adds no empty line: a, CR, LF, b, LF gives
  // "a" and "b", while a, LF, LF, b keeps the empty middle line.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Decodes one base64 line that must hold exactly `size` bytes.
template <std::size_t Size>
std::optional<std::array<std::uint8_t, Size>> decode_exact(std::string_view line) {
  auto bytes = decode_base64(line);
  // A wrong length, too short or too long, is refused the same as bad base64.
  if (!bytes || bytes->size() != Size) return std::nullopt;
  std::array<std::uint8_t, Size> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::expected<PublicKey, Error> read_public_key(std::string_view file) {
  auto lines = split_lines(file);
  // Line one is the untrusted comment and is never read; only line two, the key, is decoded.
  if (lines.size() < 2) return std::unexpected(invalid_encoding());
  auto bytes = decode_exact<2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES>(lines[1]);
  if (!bytes) return std::unexpected(invalid_encoding());
  // "Ed" is the only tag a key may carry; any other is refused before anything is copied out.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(Error{std::string(UNEXPECTED_ALGORITHM)});
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, KEY_ID_BYTES, key.key_id.begin());
  std::copy_n(bytes->begin() + 2 + KEY_ID_BYTES, key.key.size(), key.key.begin());
  return key;
}

std::expected<Signature, Error> read_signature(std::string_view file) {
  auto lines = split_lines(file);
  // Fewer than four lines, or a third line without the trusted-comment prefix, is an encoding
  // error, found before any base64 is decoded.
  if (lines.size() < 4 || !lines[2].starts_with(TRUSTED_COMMENT_PREFIX)) {
    return std::unexpected(invalid_encoding());
  }
  auto bytes = decode_exact<2 + KEY_ID_BYTES + crypto_sign_BYTES>(lines[1]);
  auto global = decode_exact<crypto_sign_BYTES>(lines[3]);
  if (!bytes || !global) return std::unexpected(invalid_encoding());
  Signature signature;
  // "Ed" signs the package bytes themselves and "ED" signs their BLAKE2b-512 hash; the tag decides
  // which check finish() runs.
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    signature.prehashed = false;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    signature.prehashed = true;
  } else {
    return std::unexpected(Error{std::string(UNEXPECTED_ALGORITHM)});
  }
  std::copy_n(bytes->begin() + 2, KEY_ID_BYTES, signature.key_id.begin());
  std::copy_n(bytes->begin() + 2 + KEY_ID_BYTES, crypto_sign_BYTES, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_COMMENT_PREFIX.size()));
  signature.global_signature = *global;
  return signature;
}

// The global signature covers the 64 signature bytes followed by the trusted comment without its
// prefix, so a comment altered or moved to another signature fails here.
bool verify_global(const Signature& signature, const PublicKey& key) {
  std::vector<std::uint8_t> signed_text(signature.signature.begin(), signature.signature.end());
  signed_text.insert(signed_text.end(), signature.trusted_comment.begin(),
                     signature.trusted_comment.end());
  return crypto_sign_verify_detached(signature.global_signature.data(), signed_text.data(),
                                     signed_text.size(), key.key.data()) == 0;
}

// Ed25519 over a message that was hashed as it streamed: `sha512` has taken R, the public key
// and the message, so k = SHA-512(R || A || M) mod L, and the signature (R, S) holds when
// [S]B - [k]A encodes to R. S must be below the group order; R and the key must be valid points
// of the prime-order subgroup (stricter than the check of a whole message, which admits some
// odd encodings no signer makes).
bool verify_streamed_ed25519(const Signature& signature, const PublicKey& key,
                             crypto_hash_sha512_state& sha512) {
  const std::uint8_t* r = signature.signature.data();
  const std::uint8_t* s = r + 32;
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest;
  // Finalizing consumes the streamed state, so this runs once per check. Reducing the 64-byte
  // digest modulo the group order gives k.
  crypto_hash_sha512_final(&sha512, digest.data());
  std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES> k;
  crypto_core_ed25519_scalar_reduce(k.data(), digest.data());

  // S is zero-extended to 64 bytes and reduced. If the reduced value differs from S, S was not
  // below the group order and the signature is refused.
  std::array<std::uint8_t, crypto_core_ed25519_NONREDUCEDSCALARBYTES> wide_s{};
  std::copy_n(s, 32, wide_s.begin());
  std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES> reduced_s;
  crypto_core_ed25519_scalar_reduce(reduced_s.data(), wide_s.data());
  if (sodium_memcmp(reduced_s.data(), s, 32) != 0) return false;
  if (!crypto_core_ed25519_is_valid_point(r) || !crypto_core_ed25519_is_valid_point(key.key.data()))
    return false;

  std::array<std::uint8_t, crypto_core_ed25519_BYTES> s_b, k_a, expected_r;
  // Any non-zero answer from a point operation counts as failure; otherwise [S]B minus [k]A is
  // compared with R in constant time.
  if (crypto_scalarmult_ed25519_base_noclamp(s_b.data(), s) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(k_a.data(), k.data(), key.key.data()) != 0) return false;
  if (crypto_core_ed25519_sub(expected_r.data(), s_b.data(), k_a.data()) != 0) return false;
  return sodium_memcmp(expected_r.data(), r, 32) == 0;
}

}  // namespace

std::string encode_base64(std::string_view file) {
  // The encoded length counts a terminating zero: 3 input bytes give 4 characters plus 1, and the
  // resize below drops the zero.
  std::string text(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(file.data()),
                    file.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

// Kept behind a pointer so the header needs no libsodium types. The BLAKE2b state is fed in both
// forms; the SHA-512 state is fed only when the signature is not prehashed.
struct SignatureCheck::State {
  PublicKey key;
  Signature signature;
  crypto_generichash_state blake2b;
  crypto_hash_sha512_state sha512;  // the legacy form's hash of R, the key and the package
};

SignatureCheck::SignatureCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

std::expected<SignatureCheck, Error> SignatureCheck::begin(std::string_view signature_base64,
                                                           std::string_view pubkey_base64) {
  // libsodium must be initialised before its other calls. The key is read before the signature, so
  // a bad key is reported first.
  if (sodium_init() < 0) return std::unexpected(Error{std::string(SODIUM_UNAVAILABLE)});
  auto key_file = decode_file(pubkey_base64, "public key");
  if (!key_file) return std::unexpected(key_file.error());
  auto key = read_public_key(*key_file);
  if (!key) return std::unexpected(key.error());
  auto signature_file = decode_file(signature_base64, "signature");
  if (!signature_file) return std::unexpected(signature_file.error());
  auto signature = read_signature(*signature_file);
  if (!signature) return std::unexpected(signature.error());
  if (signature->key_id != key->key_id) return std::unexpected(Error{std::string(DIFFERENT_KEY)});

  auto state = std::make_unique<State>();
  state->key = *key;
  state->signature = std::move(*signature);
  // An unkeyed 64-byte BLAKE2b output matches PackageHash, which finish() fills in either form.
  crypto_generichash_init(&state->blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
  // Seeding SHA-512 with R and the key before any package byte lets update() append the message,
  // building the SHA-512(R || A || M) input in one pass.
  if (!state->signature.prehashed) {
    crypto_hash_sha512_init(&state->sha512);
    // R, the first half of the signature, then the public key, then the message.
    crypto_hash_sha512_update(&state->sha512, state->signature.signature.data(), 32);
    crypto_hash_sha512_update(&state->sha512, state->key.key.data(), state->key.key.size());
  }
  return SignatureCheck(std::move(state));
}

bool SignatureCheck::prehashed() const { return state_->signature.prehashed; }

// Pieces must come in package order. Both states hash a stream, so splitting the package at other
// points gives the same result.
void SignatureCheck::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(&state_->blake2b, piece.data(), piece.size());
  if (!state_->signature.prehashed) {
    crypto_hash_sha512_update(&state_->sha512, piece.data(), piece.size());
  }
}

// The BLAKE2b hash is handed out before any signature check, so the caller gets it even when
// verification fails. Both hash states are finalized here, which makes this the last call on the
// check.
std::expected<std::string, Error> SignatureCheck::finish(PackageHash* hash_out) {
  const Signature& signature = state_->signature;
  PackageHash hash;
  crypto_generichash_final(&state_->blake2b, hash.data(), hash.size());
  if (hash_out != nullptr) *hash_out = hash;
  // The package signature and the global signature must both hold, and either failure gives the
  // same error.
  bool package_signed = signature.prehashed
                            ? crypto_sign_verify_detached(signature.signature.data(), hash.data(),
                                                          hash.size(), state_->key.key.data()) == 0
                            : verify_streamed_ed25519(signature, state_->key, state_->sha512);
  if (!package_signed || !verify_global(signature, state_->key)) {
    return std::unexpected(Error{std::string(VERIFICATION_FAILED)});
  }
  return signature.trusted_comment;
}

std::expected<std::string, Error> SignatureCheck::verify(std::span<const std::uint8_t> package) {
  update(package);
  return finish();
}

std::expected<void, Error> check_signature_text(std::string_view signature_base64) {
  auto file = decode_file(signature_base64, "signature");
  if (!file) return std::unexpected(file.error());
  // Only decoding and parsing run here: no key is read and no key id is compared.
  if (auto signature = read_signature(*file); !signature) {
    return std::unexpected(signature.error());
  }
  return {};
}

std::expected<std::string, Error> verify_signature(std::span<const std::uint8_t> package,
                                                   std::string_view signature_base64,
                                                   std::string_view pubkey_base64) {
  auto check = SignatureCheck::begin(signature_base64, pubkey_base64);
  if (!check) return std::unexpected(check.error());
  return check->verify(package);
}

std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  // Fields are scanned left to right, the last being the text after the final tab. For example,
  // "file:app.deb", a tab, then "version:1.2.0" gives "1.2.0"; a comment with no such field, an
  // empty one included, gives nothing.
  while (true) {
    std::size_t end = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(VERSION_FIELD_PREFIX)) return field.substr(VERSION_FIELD_PREFIX.size());
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

std::expected<void, Error> check_signed_version(std::string_view trusted_comment,
                                                std::string_view announced_version,
                                                bool require_signed_version) {
  auto signed_for = signed_version(trusted_comment);
  // A comment that names no version passes unless require_signed_version is set.
  if (!signed_for) {
    if (require_signed_version) return std::unexpected(Error{std::string(VERSION_NOT_SIGNED)});
    return {};
  }
  // When both sides parse as versions they are compared as Version values. If either fails to
  // parse, the raw texts must match exactly.
  auto signed_parsed = Version::parse(strip_leading_v(*signed_for));
  auto announced_parsed = Version::parse(strip_leading_v(announced_version));
  bool same = signed_parsed && announced_parsed ? *signed_parsed == *announced_parsed
                                                : *signed_for == announced_version;
  if (!same) {
    return std::unexpected(Error{fmt::format(VERSION_MISMATCH, *signed_for, announced_version)});
  }
  return {};
}

}  // namespace kestol::updater
