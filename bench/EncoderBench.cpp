#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/SinkStream.h"
#include "coders/IdCoderMIME.h"
#include "coders/IdCoderQuotedPrintable.h"
#include "coders/IdMessageCoderMIME.h"
#include "coders/IdMessageCoderUUE.h"

namespace {

std::string RandomBytes(size_t count) {
  std::mt19937 generator(42);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// One Base64 line through the stream interface: 57 bytes in, 76 characters
// out, a result string per call.
void BM_Base64EncodeStreamLine(benchmark::State& state) {
  const std::string line = RandomBytes(57);
  TIdEncoderMIME encoder;
  for (auto _ : state) {
    TIdReadMemoryStream source(line);
    benchmark::DoNotOptimize(encoder.EncodeStream(source, 57));
  }
  state.SetBytesProcessed(state.iterations() * 57);
}
BENCHMARK(BM_Base64EncodeStreamLine);

// The core the message part encoder runs for each 57-byte line, writing
// into its block buffer.
void BM_Base64EncodeBytesLine(benchmark::State& state) {
  const std::string line = RandomBytes(57);
  TIdEncoderMIME encoder;
  char out[76];
  for (auto _ : state) {
    encoder.EncodeBytes(line.data(), line.size(), out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 57);
}
BENCHMARK(BM_Base64EncodeBytesLine);

// A whole attachment held in memory, encoded into lines that go nowhere.
template <class TEncoder>
void BM_MessageEncoder(benchmark::State& state) {
  const std::string content = RandomBytes(static_cast<size_t>(state.range(0)));
  TEncoder encoder;
  encoder.SetFilename("data.bin");
  for (auto _ : state) {
    TIdReadMemoryStream source(content);
    TSinkStream sink;
    encoder.EncodeContent(source, sink);
    benchmark::DoNotOptimize(sink.Written());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_MessageEncoder, TIdMessageEncoderMIME)->Arg(64 << 20);
BENCHMARK_TEMPLATE(BM_MessageEncoder, TIdMessageEncoderUUE)->Arg(64 << 20);

std::vector<std::string> TextLines() {
  // Mail text as the compose window sends it: prose lines with their CR LF,
  // some with trailing blanks, some long, some Big5.
  const std::string big5 =
      "\xC2\x45\xB6\xAD\xB6\xC7\xAE\xD1\xA1\x41\xA4\x64\xA8\xBD\xB1\x48\xB1\xA1\xA1\x43\xB3\x6F"
      "\xAC\x4F\xA4\x40\xAB\xCA\xB4\xFA\xB8\xD5\xB6\x6C\xA5\xF3";
  return {
      "Dear colleagues, the minutes of Tuesday's meeting are attached below.\r\n",
      "Please send corrections = comments before Friday, 17:00.   \r\n",
      "\r\n",
      std::string(120, 'x') + "\r\n",
      big5 + "\r\n",
      "-- \r\n",
  };
}

// Each line on its own through the class-level EncodeText, as the message
// writer encodes a text part.
void BM_QuotedPrintableLines(benchmark::State& state) {
  const std::vector<std::string> lines = TextLines();
  int64_t bytes = 0;
  for (const std::string& line : lines) bytes += static_cast<int64_t>(line.size());
  for (auto _ : state) {
    for (const std::string& line : lines) {
      benchmark::DoNotOptimize(TIdEncoder::EncodeText<TIdEncoderQuotedPrintable>(line));
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_QuotedPrintableLines);

// The same text, a megabyte of it, in one call.
void BM_QuotedPrintableText(benchmark::State& state) {
  std::string text;
  while (text.size() < (1 << 20)) {
    for (const std::string& line : TextLines()) text += line;
  }
  TIdEncoderQuotedPrintable encoder;
  for (auto _ : state) benchmark::DoNotOptimize(encoder.EncodeText(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_QuotedPrintableText);

}  // namespace

BENCHMARK_MAIN();
