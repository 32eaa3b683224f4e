// Serves the files of one folder over HTTPS on 127.0.0.1, each with its length announced, and
// "/endless", a body without length or end, for the updater benchmarks. Listens on PORT, or on a
// free port when none is given; prints the port, then serves until its standard input closes.
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

namespace {

// A file mapped for the life of the server: serving it copies nothing into the server's heap.
struct MappedFile {
  const char* data = nullptr;
  std::size_t size = 0;
};

MappedFile map_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat status {};
  ::fstat(fd, &status);
  MappedFile file{nullptr, static_cast<std::size_t>(status.st_size)};
  if (file.size > 0) {
    void* mapped = ::mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) file.data = static_cast<const char*>(mapped);
  }
  ::close(fd);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: updater_bench_server CERT.pem KEY.pem FOLDER [PORT]\n");
    return 2;
  }
  std::filesystem::path folder = argv[3];
  httplib::SSLServer server(argv[1], argv[2]);
  if (!server.is_valid()) {
    std::fprintf(stderr, "updater_bench_server: the certificate or key cannot be used\n");
    return 1;
  }
  server.Get("/endless", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [](std::size_t, httplib::DataSink& sink) {
                                            static const std::string piece(1 << 20, 'e');
                                            return sink.write(piece.data(), piece.size());
                                          });
  });
  server.Get(
      // Paths of plain segments that never begin with a dot, so never "..".
      R"(/((?:[A-Za-z0-9_-][A-Za-z0-9._-]*/)*[A-Za-z0-9_-][A-Za-z0-9._-]*))",
      [&](const httplib::Request& request, httplib::Response& response) {
        MappedFile file = map_file(folder / request.matches[1].str());
        if (file.data == nullptr && file.size != 0) {
          response.status = 500;
          return;
        }
        if (file.data == nullptr && !std::filesystem::exists(folder / request.matches[1].str())) {
          response.status = 404;
          return;
        }
        response.set_content_provider(
            file.size, "application/octet-stream",
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              constexpr std::size_t CHUNK = 1 << 20;
              return sink.write(file.data + offset, std::min(length, CHUNK));
            },
            [file](bool) {
              if (file.data != nullptr) ::munmap(const_cast<char*>(file.data), file.size);
            });
      });
  int port = argc == 5 ? std::atoi(argv[4]) : 0;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "updater_bench_server: cannot bind\n");
    return 1;
  }
  std::thread loop([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  fmt::print("{}\n", port);
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  server.stop();
  loop.join();
  return 0;
}
