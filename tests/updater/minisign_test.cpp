#include "updater/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "support.h"

namespace kestol::updater::testing {
namespace {

// Lines of a .minisig file, to build altered copies from.
std::vector<std::string> lines_of(const std::string& text) {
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

std::string joined(const std::vector<std::string>& lines, std::string_view ending = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(ending);
  return text;
}

// A base64 line of a .minisig file with its two-byte algorithm tag replaced.
std::string with_tag(const std::string& line, std::string_view tag) {
  std::string bytes(line.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), line.data(),
                    line.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  bytes.replace(0, 2, tag);
  return encode_base64(bytes);
}

class MinisignTest : public ::testing::Test {
 protected:
  const Bytes package = bytes_of("the release package\n");
  const std::string pubkey = world().key.pubkey();
  const std::string prehashed = world().key.sign(package, "timestamp:1\tfile:kestol.exe\thashed");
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
  std::vector<std::string> lines = lines_of(prehashed);
  auto altered = [&](std::size_t index, std::string line) {
    std::vector<std::string> copy = lines;
    copy[index] = std::move(line);
    return joined(copy);
  };
  std::string other_line = lines[3];
  other_line[10] = other_line[10] == 'A' ? 'B' : 'A';
  Bytes tampered = package;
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
    auto checked = verify_signature(c.package, encode_base64(c.signature_file), c.pubkey);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, c.error);
  }
}

TEST_F(MinisignTest, RefusesTextsThatAreNotBase64OfUtf8) {
  auto not_base64 = verify_signature(package, "not base64!", pubkey);
  ASSERT_FALSE(not_base64);
  EXPECT_EQ(not_base64.error().message, "the text `not base64!` is not valid base64");

  std::string latin1 = encode_base64("untrusted comment: caf\xE9\n" + lines_of(prehashed)[1]);
  for (auto [signature, key] : {std::pair{encode_base64(prehashed), latin1}, {latin1, pubkey}}) {
    auto checked = verify_signature(package, signature, key);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message,
              "the base64 text `" + latin1 +
                  "` cannot be decoded into UTF-8 text; give the contents of the release's "
                  "signature file as a string");
  }
}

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
  EXPECT_EQ(check_signed_version("version:0.1.4", "0.1.3", false).error().message,
            "The update was signed for version 0.1.4 but the update endpoint announced version "
            "0.1.3. The endpoint response may have been tampered with to force installing a "
            "different release.");
  EXPECT_EQ(check_signed_version("file:x", "0.1.3", true).error().message,
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
}

}  // namespace
}  // namespace kestol::updater::testing
