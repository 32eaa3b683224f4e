// Parsing is linear in the input's length: a 1 MB address takes about the time of a thousand
// 1 kB ones (compare the two "per MB" timings; the ratio should stay near 1), and a host name of
// fifty thousand labels takes fifty times the time of one of a thousand.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "url/url.h"

namespace {

using kestol::url::Url;

// An address of about `size` bytes with the kinds of content that take work: path segments
// with dot segments, characters to percent-encode, non-ASCII text, a query and a fragment.
std::string address_of_size(size_t size) {
  static constexpr std::string_view kPieces[] = {"/dashboard", "/reports", "/./x",      "/a/../b",
                                                 "/내-기록",   "/a b",     "/%2e%2E/c", "/q\"<>"};
  std::string path;
  size_t i = 0;
  while (path.size() < size * 3 / 4) path += kPieces[i++ % std::size(kPieces)];
  std::string query = "?q=";
  while (query.size() < size / 8) query += "a b'é&";
  std::string fragment = "#";
  while (fragment.size() < size / 8) fragment += "top `x` ";
  return "https://user:pw@케스톨.example:8443" + path + query + fragment;
}

void parse_all(benchmark::State& state, const std::vector<std::string>& inputs) {
  size_t bytes = 0;
  for (const auto& input : inputs) bytes += input.size();
  for (auto _ : state) {
    for (const auto& input : inputs) {
      auto url = Url::parse(input);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["input_bytes"] = static_cast<double>(bytes);
}

void BM_OneAddressOf1MB(benchmark::State& state) { parse_all(state, {address_of_size(1 << 20)}); }
BENCHMARK(BM_OneAddressOf1MB)->Unit(benchmark::kMillisecond);

void BM_ThousandAddressesOf1kB(benchmark::State& state) {
  std::vector<std::string> inputs(1024, address_of_size(1 << 10));
  parse_all(state, inputs);
}
BENCHMARK(BM_ThousandAddressesOf1kB)->Unit(benchmark::kMillisecond);

// Relative to a base, as the program joins its start path.
void BM_JoinAgainstAWebOrigin(benchmark::State& state) {
  auto base = Url::parse("https://kestol.example/");
  for (auto _ : state) {
    auto url = base->join("/dashboard");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_JoinAgainstAWebOrigin);

// A host name of many international labels (each goes through Unicode ToASCII): the time per
// label should stay the same from a thousand labels to fifty thousand (compare the two
// "items_per_second" figures; their ratio should stay near 1).
void BM_InternationalNameOfLabels(benchmark::State& state) {
  std::string address = "https://";
  for (int64_t i = 0; i < state.range(0); ++i) address += "é.";
  address += "example/";
  for (auto _ : state) {
    auto url = Url::parse(address);
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InternationalNameOfLabels)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
