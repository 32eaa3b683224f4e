/*
 * Tests minisign verification from the outside: verify_signature with both signature forms, the
 * streamed SignatureCheck against libsodium's whole-message check, and check_signed_version
 * against announced versions. The MinisignTest fixture signs one package with the shared world
 * key, once prehashed and once in the legacy form. The refusal cases build altered .minisig texts
 * from that signature by splitting it into lines, replacing one and joining again. The code takes
 * each signature file and key file as base64 of its text, so the cases wrap a file with
 * encode_base64 before the call.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>

#include "support.h"

namespace kestol::updater::testing {
namespace {

// Lines of a .minisig file, to build altered copies from.
std::vector<std::string> lines_of(const std::string& text) {
  // Splits on line feeds only, so a carriage return stays at the end of its line. A trailing line
  // feed yields no empty last line, because the loop stops once start reaches the end: "a\nb\n"
  // and "a\nb" both give {"a", "b"}. When no line feed is left, end is npos and substr takes the
  // rest.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Puts the ending after every line, the last one included, so joined(lines_of(t)) gives back t for
// a t that ends in a line feed. The "\r\n" ending turns each line feed into a carriage return and
// line feed.
std::string joined(const std::vector<std::string>& lines, std::string_view ending = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(ending);
  return text;
}

// A base64 line of a .minisig file with its two-byte algorithm tag replaced.
std::string with_tag(const std::string& line, std::string_view tag) {
  // The buffer is sized by the base64 text, which is never shorter than what it decodes to, and is
  // then cut to the decoded length.
  std::string bytes(line.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), line.data(),
                    line.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  // The first two decoded bytes are the algorithm tag, as in the streamed test, where a legacy
  // line starts with "Ed". The key id and signature after the tag stay as they were.
  bytes.replace(0, 2, tag);
  return encode_base64(bytes);
}

// Fields are initialised in declaration order, so package exists before the two signatures made
// over it. Each test gets a fresh fixture, but world() supplies the same keys to all of them.
class MinisignTest : public ::testing::Test {
 protected:
  const Bytes package = bytes_of("the release package\n");
  const std::string pubkey = world().key.pubkey();
  const std::string prehashed = world().key.sign(package, "timestamp:1\tfile:kestol.exe\thashed");
  // The third argument true asks for the legacy form, which, as the streamed test builds it, signs
  // the package bytes themselves.
  const std::string legacy = world().key.sign(package, "version:0.1.3", true);
};

TEST_F(MinisignTest, AcceptsBothFormsAndGivesTheTrustedComment) {
  auto checked = verify_signature(package, encode_base64(prehashed), pubkey);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, "timestamp:1\tfile:kestol.exe\thashed");

  checked = verify_signature(package, encode_base64(legacy), pubkey);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, "version:0.1.3");

  // Carriage returns before the line feeds are allowed.
  checked = verify_signature(package, encode_base64(joined(lines_of(prehashed), "\r\n")), pubkey);
  EXPECT_TRUE(checked) << checked.error().message;
}

TEST_F(MinisignTest, RefusesWhatDoesNotVerify) {
  // Line indices follow the .minisig layout the streamed test writes: 0 is the untrusted comment,
  // 1 the base64 signature line, 2 the trusted comment and 3 the base64 global signature.
  std::vector<std::string> lines = lines_of(prehashed);
  auto altered = [&](std::size_t index, std::string line) {
    std::vector<std::string> copy = lines;
    copy[index] = std::move(line);
    return joined(copy);
  };
  std::string other_line = lines[3];
  // Setting the character to 'A', or to 'B' when it already is 'A', guarantees a different base64
  // character and so a different decoded global signature.
  other_line[10] = other_line[10] == 'A' ? 'B' : 'A';
  Bytes tampered = package;
  // Flips the lowest bit of the first byte; the fixture's package is not empty, so index 0 exists.
  tampered[0] ^= 1;

  struct Case {
    std::string name;
    Bytes package;
    std::string signature_file;
    std::string pubkey;
    std::string error;
  };
  const std::string different_key =
      "The signature was created with a different key than the one provided";
  const std::string failed = "The signature verification failed";
  const std::string encoding = "Invalid encoding in minisign data";
  const std::string algorithm = "Unexpected signature algorithm";
  // Each case expects one exact message. A key id mismatch reads as a different key, a signature
  // that does not check reads as a failure, a structure that cannot be read reads as an encoding
  // error, and a tag of neither form reads as an unexpected algorithm. For the short line, 40
  // base64 characters decode to 30 bytes, fewer than the 2-byte tag, 8-byte key id and 64-byte
  // signature the streamed test puts on that line.
  const Case cases[] = {
      {"other key", package, world().other_key.sign(package, "c"), pubkey, different_key},
      {"other key, legacy", package, world().other_key.sign(package, "c", true), pubkey,
       different_key},
      {"tampered package", tampered, prehashed, pubkey, failed},
      {"tampered package, legacy", tampered, legacy, pubkey, failed},
      {"tampered trusted comment", package, altered(2, "trusted comment: version:9.9.9"), pubkey,
       failed},
      {"tampered global signature", package, altered(3, other_line), pubkey, failed},
      {"empty package", {}, prehashed, pubkey, failed},
      {"unknown algorithm", package, altered(1, with_tag(lines[1], "Ex")), pubkey, algorithm},
      {"signature line too short", package, altered(1, lines[1].substr(0, 40)), pubkey, encoding},
      {"signature line not base64", package, altered(1, "!" + lines[1].substr(1)), pubkey,
       encoding},
      {"no trusted comment prefix", package, altered(2, "version:0.1.3"), pubkey, encoding},
      {"three lines", package, joined({lines[0], lines[1], lines[2]}), pubkey, encoding},
      {"key file of one line", package, prehashed, encode_base64("untrusted comment: x\n"),
       encoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each altered file is encoded here because verify_signature takes it as base64 text, while
    // c.pubkey is already encoded.
    auto checked = verify_signature(c.package, encode_base64(c.signature_file), c.pubkey);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, c.error);
  }
}

TEST_F(MinisignTest, RefusesTextsThatAreNotBase64OfUtf8) {
  // The text is not repeated: a server can put anything there, of any length.
  const std::string garbage = "not base64!" + std::string(1000, '#');
  auto not_base64 = verify_signature(package, garbage, pubkey);
  ASSERT_FALSE(not_base64);
  EXPECT_EQ(not_base64.error().message, "the signature is not valid base64 text");
  auto key_not_base64 = verify_signature(package, encode_base64(prehashed), garbage);
  ASSERT_FALSE(key_not_base64);
  EXPECT_EQ(key_not_base64.error().message, "the public key is not valid base64 text");

  // The signature line is valid, but the comment holds a lone \xE9 byte, which is not valid UTF-8;
  // the expected message quotes this base64 text back.
  std::string latin1 = encode_base64("untrusted comment: caf\xE9\n" + lines_of(prehashed)[1]);
  // Each pair puts the Latin-1 text in one argument and a good value in the other, so both
  // arguments are shown to get the same check and message.
  for (auto [signature, key] : {std::pair{encode_base64(prehashed), latin1}, {latin1, pubkey}}) {
    auto checked = verify_signature(package, signature, key);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message,
              "the base64 text `" + latin1 +
                  "` cannot be decoded into UTF-8 text; give the contents of the release's "
                  "signature file as a string");
  }
}

// Legacy signatures are checked as the package streams, by the Ed25519 arithmetic itself; it
// must agree with libsodium's check of the whole message, for every way of cutting the package.
TEST(StreamedSignatureTest, LegacyFormAgreesWithTheWholeMessageCheck) {
  // sodium_init must succeed before the keypair, random bytes and signing calls below.
  ASSERT_GE(sodium_init(), 0);
  auto as_text = [](const auto& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  // The sizes cover the empty message, one byte, both sides of 64 and a message longer than 65536
  // bytes.
  for (std::size_t size : {0, 1, 63, 64, 1000, 70000}) {
    SCOPED_TRACE(size);
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key;
    crypto_sign_keypair(public_key.data(), secret_key.data());
    // The key id is random but the same in the signature and key files, so the check gets past the
    // key id comparison to the signature itself.
    std::string key_id(8, '\0');
    randombytes_buf(key_id.data(), key_id.size());
    Bytes message(size);
    if (size > 0) randombytes_buf(message.data(), message.size());
    std::array<unsigned char, crypto_sign_BYTES> signature;
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         secret_key.data());
    const std::string comment = "version:0.1.3";
    std::string signed_text = as_text(signature) + comment;
    std::array<unsigned char, crypto_sign_BYTES> global;
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(signed_text.data()),
                         signed_text.size(), secret_key.data());
    // Builds the whole .minisig text for a given package signature and encodes it as the code
    // takes it. The global signature stays the one made over the original signature.
    auto signature_file = [&](const std::array<unsigned char, crypto_sign_BYTES>& sig) {
      return encode_base64(
          "untrusted comment: test\n" + encode_base64("Ed" + key_id + as_text(sig)) +
          "\ntrusted comment: " + comment + "\n" + encode_base64(as_text(global)) + "\n");
    };
    std::string key_file = encode_base64("untrusted comment: test\n" +
                                         encode_base64("Ed" + key_id + as_text(public_key)) + "\n");

    // Pieces of 1 and 7 bytes cut the message at odd places, and 4096 gives whole blocks. 1 << 20
    // is larger than every size here, so the message arrives in one update. For size 0 the loop
    // never calls update, and finish sees an empty message.
    for (std::size_t piece : {1, 7, 4096, 1 << 20}) {
      auto check = SignatureCheck::begin(signature_file(signature), key_file);
      ASSERT_TRUE(check) << check.error().message;
      EXPECT_FALSE(check->prehashed());
      for (std::size_t at = 0; at < message.size(); at += piece) {
        // The last piece is cut to what is left: for size 1000 and piece 7, the final call gets
        // 1000 - 994 = 6 bytes.
        check->update(std::span(message).subspan(at, std::min(piece, message.size() - at)));
      }
      auto verified = check->finish();
      ASSERT_TRUE(verified) << verified.error().message;
      EXPECT_EQ(*verified, comment);
    }

    // A changed byte, and an S that is only equal modulo the group order, do not verify.
    Bytes changed = message;
    // An empty message has no byte to flip, so a byte is appended instead.
    if (size == 0) {
      changed.push_back(0);
    } else {
      changed[size / 2] ^= 0x20;
    }
    EXPECT_FALSE(verify_signature(changed, signature_file(signature), key_file));
    auto s_plus_order = signature;
    const unsigned char ORDER[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                     0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                     0,    0,    0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0x10};
    // sodium_add adds the two 32-byte little-endian numbers in place, dropping any carry out of
    // the top byte, so only the second half of the signature, bytes 32 to 63, changes.
    sodium_add(s_plus_order.data() + 32, ORDER, 32);
    EXPECT_FALSE(verify_signature(message, signature_file(s_plus_order), key_file));
  }
}

// The cases expect only a field whose key is exactly version to count, the first such field to
// win, and a leading v to be tolerated. Build metadata and pre-release parts make versions differ.
// A missing version passes unless require is set.
TEST(SignedVersionTest, ComparesTheSignedVersionWithTheAnnouncedOne) {
  struct Case {
    std::string trusted_comment;
    std::string announced;
    bool require;
    bool accepted;
  };
  const Case cases[] = {
      {"timestamp:1\tversion:0.1.3\tfile:x", "0.1.3", false, true},
      {"version:v0.1.3", "0.1.3", false, true},
      {"version:vv0.1.3", "v0.1.3", false, true},
      {"version:0.1.4", "0.1.3", false, false},
      {"version:0.1.3+1", "0.1.3", false, false},
      {"version:0.1.3-rc.1", "0.1.3", false, false},
      {"timestamp:1\tfile:x", "0.1.3", false, true},
      {"timestamp:1\tfile:x", "0.1.3", true, false},
      {"myversion:0.1.4\tversion:0.1.3", "0.1.3", false, true},
      {"version:0.1.3\tversion:0.1.4", "0.1.3", false, true},
      // A version that does not parse must be the same text.
      {"version:nightly", "nightly", false, true},
      {"version:nightly", "0.1.3", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trusted_comment + " / " + c.announced);
    EXPECT_EQ(check_signed_version(c.trusted_comment, c.announced, c.require).has_value(),
              c.accepted);
  }
  // The refusal message names the signed version first, then the announced one.
  auto other_version = check_signed_version("version:0.1.4", "0.1.3", false);
  ASSERT_FALSE(other_version);
  EXPECT_EQ(other_version.error().message,
            "The update was signed for version 0.1.4 but the update endpoint announced version "
            "0.1.3. The endpoint response may have been tampered with to force installing a "
            "different release.");
  auto no_version = check_signed_version("file:x", "0.1.3", true);
  ASSERT_FALSE(no_version);
  EXPECT_EQ(no_version.error().message,
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
}

}  // namespace
}  // namespace kestol::updater::testing
