// The decoders as the message reader runs them: encoded text handed over in
// blocks, each block's bytes taken away before the next. Base64 is timed
// against coreutils `base64 -d` on the same text, in the same run: both
// read the text from a file (in the page cache) and throw the bytes away.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "coders/IdCoderMIME.h"
#include "coders/IdCoderQuotedPrintable.h"
#include "coders/IdCoderUUE.h"
#include "coders/IdDecoderMIME.h"
#include "coders/IdDecoderQuotedPrintable.h"
#include "coders/IdDecoderUUE.h"

extern char** environ;

namespace {

constexpr size_t kAttachmentSize = 64 << 20;
constexpr size_t kBlockSize = 64 << 10;  // what a reader reads at a time

std::string RandomBytes(size_t count) {
  std::mt19937 generator(42);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// A Base64 attachment in lines of 76 characters ending in lineEnd.
std::string Base64Text(const std::string& lineEnd) {
  const std::string encoded = TIdEncoder::EncodeText<TIdEncoderMIME>(RandomBytes(kAttachmentSize));
  std::string lines;
  lines.reserve(encoded.size() / 76 * (76 + lineEnd.size()) + 78);
  for (size_t start = 0; start < encoded.size(); start += 76)
    lines.append(encoded, start, 76).append(lineEnd);
  return lines;
}

// The text as coreutils writes and reads it (LF, its only line end) in a
// temporary file, removed at exit.
class TBase64File {
 public:
  TBase64File() {
    char name[] = "/tmp/hongyan-decoder-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = name;
    const std::string text = Base64Text("\n");
    size_ = static_cast<int64_t>(text.size());
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("write failed");
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
  ~TBase64File() { std::remove(path_.c_str()); }

  const std::string& Path() const { return path_; }
  int64_t Size() const { return size_; }

 private:
  std::string path_;
  int64_t size_ = 0;
};

const TBase64File& Base64File() {
  static const TBase64File file;
  return file;
}

template <class TDecoder>
void DecodeInBlocks(TDecoder& decoder, std::string_view text, std::string& out) {
  decoder.Reset();
  for (size_t start = 0; start < text.size(); start += kBlockSize) {
    out.clear();
    decoder.Decode(text.substr(start, kBlockSize), out);
    benchmark::DoNotOptimize(out.data());
  }
  out.clear();
  decoder.Finish(out);
}

// Text held in memory, as mail brings it (CR LF), decoded block by block.
void BM_Base64DecodeBlocks(benchmark::State& state) {
  const std::string text = Base64Text("\r\n");
  TIdDecoderMIME decoder;
  std::string out;
  for (auto _ : state) DecodeInBlocks(decoder, text, out);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Base64DecodeBlocks)->Unit(benchmark::kMillisecond);

// The file read block by block and decoded, what `base64 -d` does. CPU
// time is the figure to compare on a shared machine; wall time is a counter.
void BM_Base64DecodeFile(benchmark::State& state) {
  const TBase64File& file = Base64File();
  TIdDecoderMIME decoder;
  std::string block(kBlockSize, '\0');
  std::string out;
  for (auto _ : state) {
    const int fd = open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
    decoder.Reset();
    for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;) {
      out.clear();
      decoder.Decode(std::string_view(block.data(), static_cast<size_t>(n)), out);
      benchmark::DoNotOptimize(out.data());
    }
    decoder.Finish(out);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * file.Size());
}
BENCHMARK(BM_Base64DecodeFile)->Unit(benchmark::kMillisecond);

// coreutils on the same file, output to /dev/null. The time is the CPU time
// of the process (user and system, from wait4), to compare with the line
// above; its wall time is the counter wall_ms.
void BM_CoreutilsBase64Decode(benchmark::State& state) {
  const TBase64File& file = Base64File();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char program[] = "base64";
  char option[] = "-d";
  std::string path = file.Path();
  char* argv[] = {program, option, path.data(), nullptr};
  double wallSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, program, &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("base64 not found");
      break;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("base64 -d failed");
      break;
    }
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(state.iterations() * file.Size());
  state.counters["wall_ms"] =
      benchmark::Counter(wallSeconds * 1000 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CoreutilsBase64Decode)->Unit(benchmark::kMillisecond)->UseManualTime();

// Mail text in quoted-printable, 8 MiB: prose, Big5 escapes, soft breaks.
void BM_QuotedPrintableDecodeBlocks(benchmark::State& state) {
  const std::string big5 =
      "\xC2\x45\xB6\xAD\xB6\xC7\xAE\xD1\xA1\x41\xA4\x64\xA8\xBD\xB1\x48\xB1\xA1\xA1\x43\xB3\x6F";
  std::string raw;
  while (raw.size() < (8 << 20)) {
    raw += "Dear colleagues, the minutes of Tuesday's meeting are attached below.\r\n";
    raw += "Please send corrections = comments before Friday, 17:00.   \r\n" + big5 + "\r\n";
    raw += std::string(120, 'x') + "\r\n";
  }
  const std::string text = TIdEncoder::EncodeText<TIdEncoderQuotedPrintable>(raw);
  TIdDecoderQuotedPrintable decoder;
  std::string out;
  for (auto _ : state) DecodeInBlocks(decoder, text, out);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_QuotedPrintableDecodeBlocks)->Unit(benchmark::kMillisecond);

// A uuencoded attachment of 16 MiB in lines of 45 bytes, LF.
void BM_UUEDecodeBlocks(benchmark::State& state) {
  const std::string raw = RandomBytes(16 << 20);
  TIdEncoderUUE encoder;
  std::string text;
  for (size_t start = 0; start < raw.size(); start += 45) {
    TIdReadMemoryStream source(std::string_view(raw).substr(start, 45));
    text += encoder.EncodeStream(source, 45) + "\n";
  }
  TIdDecoderUUE decoder;
  std::string out;
  for (auto _ : state) DecodeInBlocks(decoder, text, out);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_UUEDecodeBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
