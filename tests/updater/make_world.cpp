// Makes the updater tests' world (certificates and keys) into the folder it is given, replacing
// what was there, for every test of a ctest run to share: updater_test_world FOLDER.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: updater_test_world FOLDER\n");
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    kestol::updater::testing::World::make(folder);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "updater_test_world: %s\n", failure.what());
    return 1;
  }
  return 0;
}
