// Times the two verifications of a staged package: the one the download makes once the last
// byte has arrived (the hash was made as the bytes streamed, so only the signature arithmetic is
// left), and the one made again from the file before installing (one pass of the hash over it).
// Prints both in microseconds as "after_download_us N" and "again_from_file_us N".
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "updater/minisign.h"
#include "updater/staged_update.h"
#include "updater/updater.h"

namespace {

std::string read_text(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  namespace updater = kestol::updater;
  using Clock = std::chrono::steady_clock;
  if (argc != 5) {
    std::fprintf(stderr, "usage: verify_after_download KEY.pub FILE.minisig PACKAGE VERSION\n");
    return 2;
  }
  updater::UpdateDescriptor descriptor;
  descriptor.version = argv[4];
  descriptor.signature = updater::encode_base64(read_text(argv[2]));
  descriptor.verify.pubkey = updater::encode_base64(read_text(argv[1]));

  // The download's side: every piece through the hash as it arrives (not timed: it overlaps the
  // network), then the check that follows the last byte.
  auto check = updater::SignatureCheck::begin(descriptor.signature, descriptor.verify.pubkey);
  if (!check) {
    std::fprintf(stderr, "%s\n", check.error().message.c_str());
    return 1;
  }
  std::uint64_t size = 0;
  auto read = updater::read_in_pieces(argv[3], [&](std::span<const std::uint8_t> piece) {
    size += piece.size();
    check->update(piece);
  });
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().message.c_str());
    return 1;
  }
  auto started = Clock::now();
  updater::PackageHash hash;
  auto comment = check->finish(&hash);
  bool verified = comment && updater::check_signed_version(*comment, descriptor.version, false);
  auto after_download = Clock::now() - started;
  if (!verified) {
    std::fprintf(stderr, "the package does not verify\n");
    return 1;
  }

  // The installation's side: the staged update verifies its file again. It owns and removes its
  // folder, so it gets a private one of its own with the package linked (or copied) into it.
  auto folder = updater::PrivateFolder::create("verify-bench-");
  if (!folder) {
    std::fprintf(stderr, "%s\n", folder.error().message.c_str());
    return 1;
  }
  std::filesystem::path package = folder->path() / "package";
  std::error_code linked;
  std::filesystem::create_hard_link(argv[3], package, linked);
  if (linked && !std::filesystem::copy_file(argv[3], package, linked)) {
    std::fprintf(stderr, "%s cannot be staged: %s\n", argv[3], linked.message().c_str());
    return 1;
  }
  updater::StagedUpdate staged(descriptor, folder->release(), package, size, hash);
  started = Clock::now();
  auto again = staged.verify();
  auto again_from_file = Clock::now() - started;
  if (!again) {
    std::fprintf(stderr, "%s\n", again.error().message.c_str());
    return 1;
  }
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  fmt::print("after_download_us {}\nagain_from_file_us {}\n",
             duration_cast<microseconds>(after_download).count(),
             duration_cast<microseconds>(again_from_file).count());
  return 0;
}
