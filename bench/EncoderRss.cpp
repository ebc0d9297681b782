// Encodes a file into a sink with a message part encoder and prints the
// throughput and the process's peak resident memory, which shows that an
// attachment is never held in memory whatever its size.
//
//   hongyan_bench_rss <file> [MIME|UUE|XXE]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "bench/SinkStream.h"
#include "coders/IdMessageCoder.h"

namespace {

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file> [MIME|UUE|XXE]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const std::string name = argc > 2 ? argv[2] : "MIME";
  try {
    RegisterMessageEncoders();
    const double before = PeakRssMiB();
    auto encoder = TIdMessageEncoderList::FindMessageEncoder(name).CreatePartEncoder();
    encoder->SetFilename("data.bin");
    TSinkStream sink;
    const auto start = std::chrono::steady_clock::now();
    encoder->EncodeFile(path, sink);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    TFileStream file(path, TFileMode::fmOpenReadShared);
    const double sizeMiB = static_cast<double>(file.Size()) / (1024.0 * 1024.0);
    std::printf("encoder %s: %.0f MiB in, %lld bytes out, %.2f s, %.0f MiB/s\n", name.c_str(),
                sizeMiB, static_cast<long long>(sink.Written()), elapsed.count(),
                sizeMiB / elapsed.count());
    std::printf("peak RSS: %.1f MiB before encoding, %.1f MiB after\n", before, PeakRssMiB());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
