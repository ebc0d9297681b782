// A search's first page and a count over an indexed store, in process:
//   hongyan_bench_store_query STORE [QUERY...]
// (bench/run_store_bench.py writes such a store; index it with hongyan-index).
// Prints each query's median time of Search(query, NewestFirst, 0, 200) and
// of Count(query) over 21 runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "store/IdMailStore.h"

namespace {

template <typename F>
double MedianMs(F&& run) {
  std::vector<double> times;
  for (int i = 0; i < 21; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto stop = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s STORE [QUERY...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> queries(argv + 2, argv + argc);
  if (queries.empty()) {
    queries = {"茶", "郵件", "會議記錄", "zephyr", "from:alice", "date:2026-03-01..2026-03-31",
               "郵件 zephyr", "-zephyr", "zephyr OR is:unread", "zephyr folder:work"};
  }
  TMailStoreOptions options;
  TMailStore store(argv[1], options);
  std::printf("%-32s %8s %10s %8s %10s\n", "query", "found", "page ms", "count", "count ms");
  for (const std::string& query : queries) {
    size_t found = 0;
    int64_t count = 0;
    const double page = MedianMs([&] {
      found = store.Search(query, TMailSort::NewestFirst, 0, 200).size();
    });
    const double counting = MedianMs([&] { count = store.Count(query); });
    std::printf("%-32s %8zu %10.2f %8lld %10.2f\n", query.c_str(), found, page,
                static_cast<long long>(count), counting);
  }
  return 0;
}
