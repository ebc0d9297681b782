// Throughput of sending: the message text stage alone, a whole message
// with a large attachment written into a connection that discards, and
// SendMail to a fast SMTP sink over loopback. Bytes processed are the
// attachment's bytes, so the rates read as MiB of file per second.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/SinkStream.h"
#include "coders/IdCoderMIME.h"
#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "net/IdIOHandler.h"
#include "smtp/IdSMTP.h"
#include "writer/IdMessageClient.h"
#include "writer/IdMessageTextStream.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

std::string RandomBytes(size_t count) {
  std::mt19937 generator(42);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// A file of random bytes in a folder of its own, removed at exit.
class TAttachmentFile {
 public:
  explicit TAttachmentFile(int64_t size) {
    char folder[] = "/tmp/hongyan-send-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = folder;
    path_ = folder_ + "/attachment.bin";
    const std::string bytes = RandomBytes(static_cast<size_t>(size));
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      throw std::runtime_error("cannot write " + path_);
    }
    std::fclose(file);
  }
  ~TAttachmentFile() {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

// A transport that takes every block and keeps nothing.
class TDiscardTransport : public TIdIOHandler {
 public:
  bool TransportConnected() override { return true; }
  bool WaitReadable(int) override { return false; }
  int64_t ReceiveBytesRaw(void*, int64_t) override { return 0; }
  int64_t SendBytesRaw(const void*, int64_t length) override {
    ++sends;
    bytes += length;
    return length;
  }
  int LastErrorNumber() const override { return 0; }

  int64_t sends = 0;
  int64_t bytes = 0;
};

void MessageWithAttachment(TIdMessage& message, const std::string& path) {
  message.From().SetText("me@example.org");
  message.Recipients().SetAddressListText("you@example.org");
  message.SetSubject("benchmark");
  message.Parts().Add<TIdText>(TStringList{"text", ".dot"});
  message.Parts().Add<TIdText>(TStringList{"text", ".dot"});
  message.Parts().Add<TIdAttachment>(path);
}

// Base64 text, as the encoder hands it over (about 76 KiB per write),
// through the dot rule, the line-end rule and the gathering into blocks.
void BM_MessageTextStage(benchmark::State& state) {
  const std::string raw = RandomBytes(static_cast<size_t>(16 * kMiB));
  std::string text;
  for (size_t at = 0; at < raw.size(); at += 57) {
    text += TIdEncoder::EncodeText<TIdEncoderMIME>(std::string_view(raw).substr(at, 57));
    text += "\r\n";
  }
  constexpr size_t kPiece = 1024 * 78;
  for (auto _ : state) {
    TSinkStream sink;
    TIdMessageTextStream stage(sink, 32768);
    for (size_t at = 0; at < text.size(); at += kPiece) {
      stage.WriteText(std::string_view(text).substr(at, kPiece));
    }
    stage.Flush();
    benchmark::DoNotOptimize(sink.Written());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetLabel("bytes are Base64 text");
}
BENCHMARK(BM_MessageTextStage)->Unit(benchmark::kMillisecond);

// WriteMessage of a message with one attachment of range(0) MiB: file
// reading, Base64, the stage, and WriteBytes into a transport that
// discards.
void BM_WriteMessageToDiscard(benchmark::State& state) {
  RegisterMessageEncoders();
  const TAttachmentFile file(state.range(0) * kMiB);
  TDiscardTransport transport;
  TIdMessageClient client;
  client.SetIOHandler(&transport);
  for (auto _ : state) {
    TIdMessage message;
    MessageWithAttachment(message, file.Path());
    client.WriteMessage(message);
  }
  client.SetIOHandler(nullptr);
  state.SetBytesProcessed(state.iterations() * state.range(0) * kMiB);
  state.counters["sends"] = benchmark::Counter(static_cast<double>(transport.sends) /
                                               static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WriteMessageToDiscard)->Arg(64)->Unit(benchmark::kMillisecond);

// hongyan-smtp-sink on a free port of 127.0.0.1, for one benchmark.
class TSinkProcess {
 public:
  TSinkProcess() {
    int output[2];
    if (::pipe(output) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(output[1], 1);
      ::execl(HONGYAN_SMTP_SINK, HONGYAN_SMTP_SINK, "--port", "0", "--quiet",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(output[1]);
    std::string line;
    char c = 0;
    while (::read(output[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(output[0]);
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the sink did not start");
    port_ = std::atoi(line.c_str() + 5);
  }
  ~TSinkProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// SendMail of a message with one attachment of range(0) MiB to the sink,
// the text sent in blocks of range(1) bytes. A block of 78 bytes stands for
// one send per Base64 line.
void BM_SendMailToSink(benchmark::State& state) {
  RegisterMessageEncoders();
  const TAttachmentFile file(state.range(0) * kMiB);
  const TSinkProcess sink;
  TIdSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(sink.Port());
  smtp.SetSendBufferSize(static_cast<int>(state.range(1)));
  smtp.OpenConnection();
  for (auto _ : state) {
    TIdMessage message;
    MessageWithAttachment(message, file.Path());
    smtp.SendMail(message);
  }
  smtp.CloseConnection();
  state.SetBytesProcessed(state.iterations() * state.range(0) * kMiB);
}
BENCHMARK(BM_SendMailToSink)
    ->Args({64, 32768})
    ->Args({8, 78})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
