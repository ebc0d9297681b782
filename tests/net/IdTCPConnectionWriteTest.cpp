/*
 * Checks how text, integers, streams and files become send calls, mostly through a fake transport
 * and, where the system's own behaviour counts, over a real socket. A write passes through the
 * intercept if one is set, then goes to SendBytesRaw again and again until the whole block is
 * taken; the fake keeps the bytes in one member and the requested lengths in another, so both
 * content and chunking can be compared. The connection does not own a transport given to it by
 * SetIOHandler. The fakes therefore live on the stack and are declared before the connection,
 * except in the test where the transport dies first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/IdIOHandler.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// A transport that takes at most a few bytes per send, as a kernel may
// under pressure, and records every call.
class TShortSendTransport : public TIdIOHandler {
 public:
  explicit TShortSendTransport(int64_t bytesPerSend) : bytesPerSend_(bytesPerSend) {}

  bool TransportConnected() override { return connected; }
  void CloseTransport() override { connected = false; }
  // Nothing ever becomes readable, so a connection that looks for incoming data or a close before
  // sending finds neither.
  bool WaitReadable(int) override { return false; }
  int64_t ReceiveBytesRaw(void*, int64_t) override { return 0; }
  int64_t SendBytesRaw(const void* buffer, int64_t length) override {
    // Records the length asked for, not the length taken, and does so before the failure check, so
    // a failing send is listed too.
    calls.push_back(length);
    // A result of -1 marks the failure; the connection then gets the reason from LastErrorNumber,
    // which returns the same member.
    if (failWith != 0) return -1;
    // The result may be less than the length asked for, and the caller has to send the rest
    // itself.
    const int64_t n = std::min(length, bytesPerSend_);
    sent.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
    return n;
  }
  int LastErrorNumber() const override { return failWith; }

  bool connected = true;
  int failWith = 0;
  std::string sent;
  std::vector<int64_t> calls;

 private:
  int64_t bytesPerSend_;
};

}  // namespace

TEST(IdTCPConnectionWrite, ShortSendsAreRepeatedForTheRest) {
  TShortSendTransport transport(3);
  TIdTCPConnection connection;
  connection.SetIOHandler(&transport);
  connection.WriteText("HELLO WORLD");
  EXPECT_EQ(transport.sent, "HELLO WORLD");
  // Each send takes 3 bytes and the next asks for what is left: 11, 8, 5, and then 2, which fits
  // whole.
  EXPECT_EQ(transport.calls, (std::vector<int64_t>{11, 8, 5, 2}));
}

TEST(IdTCPConnectionWrite, SendErrorsRaiseAndTheFatalOnesClose) {
  // The first three errors mean that the connection is lost, so it must be closed; after 10055 it
  // stays open and can still be used.
  const struct {
    int error;
    bool closes;
  } cases[] = {{10054, true}, {10053, true}, {10058, true}, {10055, false}};
  for (const auto& c : cases) {
    TShortSendTransport transport(100);
    transport.failWith = c.error;
    TIdTCPConnection connection;
    connection.SetIOHandler(&transport);
    try {
      connection.WriteLine("x");
      FAIL() << "no exception";
    } catch (const EIdSocketError& error) {
      EXPECT_EQ(error.ErrorNumber(), c.error);
    }
    // The fake changes this member only in CloseTransport, so it tells whether the connection
    // closed it.
    EXPECT_EQ(transport.connected, !c.closes) << c.error;
  }
}

TEST(IdTCPConnectionWrite, ADestroyedTransportIsForgotten) {
  // Declared outside the block so that it outlives the transport. The transport's destruction must
  // clear the connection's pointer, or the write below would go through a dangling one.
  TIdTCPConnection connection;
  {
    TShortSendTransport transport(10);
    connection.SetIOHandler(&transport);
    connection.SetIOHandler(&transport);  // setting it again changes nothing
  }
  EXPECT_EQ(connection.IOHandler(), nullptr);
  EXPECT_THROW(connection.WriteLine("x"), EIdNotConnected);
}

TEST(IdTCPConnectionWrite, LinesGoOutWithTheirEndInOneSend) {
  // A cap of 1 MiB never shortens these sends, so each recorded call is one whole write.
  TShortSendTransport transport(1 << 20);
  TIdTCPConnection connection;
  connection.SetIOHandler(&transport);
  connection.WriteLine("QUIT");
  connection.WriteLine("");
  connection.WriteText("");  // nothing at all
  EXPECT_EQ(transport.sent, "QUIT\r\n\r\n");
  // "QUIT" and its CRLF make one call of 6 bytes and the empty line one of 2. A separate send for
  // the line end would show up here as an extra entry.
  EXPECT_EQ(transport.calls, (std::vector<int64_t>{6, 2}));
}

TEST(IdTCPConnectionWrite, IntegersAndLineListsKeepTheirByteOrder) {
  TShortSendTransport transport(1 << 20);
  TIdTCPConnection connection;
  connection.SetIOHandler(&transport);
  connection.WriteInt32(1, true);
  connection.WriteInt32(1, false);
  connection.WriteLines(TStringList{"a", "b", "c"}, true);
  connection.WriteLines(TStringList{"d"}, false);
  // True puts the highest byte first and false the lowest. The first list is preceded by its
  // count, 3, also highest byte first, and the second has no count: 4 + 4 + 4 + 9 + 3 = 24 bytes.
  // The length is given because the literal begins with a zero byte, which would otherwise end the
  // string.
  EXPECT_EQ(transport.sent, std::string("\0\0\0\1\1\0\0\0\0\0\0\3a\r\nb\r\nc\r\nd\r\n", 24));
}

TEST(IdTCPConnectionWrite, StreamDataGoesOutInSendBufferChunksAsWriteWork) {
  TShortSendTransport transport(1 << 20);
  TIdTCPConnection connection;
  connection.SetIOHandler(&transport);
  std::vector<std::string> events;
  connection.SetOnWorkBegin([&](TIdComponent&, TWorkMode, int64_t max) {
    events.push_back("begin " + std::to_string(max));
  });
  connection.SetOnWork(
      [&](TIdComponent&, TWorkMode, int64_t count) { events.push_back(std::to_string(count)); });
  connection.SetOnWorkEnd([&](TIdComponent&, TWorkMode) { events.push_back("end"); });
  const std::string data = RandomBytes(70000, 3);
  TMemoryStream stream(data);
  stream.SetPosition(500);  // from the start regardless
  connection.WriteStreamData(stream);
  EXPECT_EQ(transport.sent, data);
  // 70000 = 32768 + 32768 + 4464. The work events follow the same steps with running totals, after
  // a begin event that already knows the full size.
  EXPECT_EQ(transport.calls, (std::vector<int64_t>{32768, 32768, 4464}));
  EXPECT_EQ(events, (std::vector<std::string>{"begin 70000", "32768", "65536", "70000", "end"}));

  transport.sent.clear();
  stream.SetPosition(10);
  // With these arguments the data starts at the current position, 10, and is preceded by its
  // length as four bytes, highest first: 100 is hex 64.
  connection.WriteStreamData(stream, false, true, 100);
  EXPECT_EQ(transport.sent, std::string("\0\0\0\x64", 4) + data.substr(10, 100));
}

TEST(IdTCPConnectionWrite, AStreamThatEndsEarlyRaisesNoDataToRead) {
  // A stream that claims 1000 bytes and yields 10.
  class TShortStream : public TStream {
   public:
    int64_t Read(void*, int64_t count) override {
      // Gives 10 bytes in all and then 0. The buffer is left as it is, since only the counts
      // matter here.
      const int64_t n = std::min<int64_t>(count, 10 - position_);
      position_ += n;
      return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
      position_ = origin == TSeekOrigin::soBeginning ? offset : position_ + offset;
      return position_;
    }
    int64_t Size() override { return 1000; }

   private:
    int64_t position_ = 0;
  };
  TShortSendTransport transport(1 << 20);
  TIdTCPConnection connection;
  connection.SetIOHandler(&transport);
  TShortStream stream;
  try {
    connection.WriteStreamData(stream);
    FAIL() << "no exception";
  } catch (const EIdNoDataToRead& error) {
    EXPECT_STREQ(error.what(), "No data to read.");
  }
  // The exception leaves in the middle of the work, so without a matching end the level would stay
  // above 0 and later writes would count as nested.
  EXPECT_EQ(connection.WorkLevel(wmWrite), 0);  // the bracket is closed
}

TEST(IdTCPConnectionWrite, FileContentsGoOutWhole) {
  TTempDir dir;
  // More than one 32768-byte chunk, so the pieces have to join up without a gap.
  const std::string data = RandomBytes(100000, 9);
  WriteFileBytes(dir.File("a.bin"), data);
  TShortSendTransport transport(1 << 20);
  TIdTCPConnection connection;
  connection.SetIOHandler(&transport);
  EXPECT_EQ(connection.WriteFileContents(dir.File("a.bin")), 100000);
  EXPECT_EQ(transport.sent, data);
  try {
    connection.WriteFileContents("a.txt");
    FAIL() << "no exception";
  } catch (const EIdFileNotFound& error) {
    EXPECT_STREQ(error.what(), "File \"a.txt\" not found");
  }
}

TEST(IdTCPConnectionWrite, AnInterceptMayRewriteTheBlock) {
  TShortSendTransport transport(4);
  TIdTCPConnection connection;
  connection.SetIOHandler(&transport);
  TIdConnectionIntercept intercept;
  intercept.SetOnSend([](TIdConnectionIntercept&, TStream& stream) {
    // The cast is to a reference, so a stream of another type would throw std::bad_cast and not
    // yield null.
    auto& memory = dynamic_cast<TMemoryStream&>(stream);
    // The bytes are copied out first because Clear empties the stream before the new text goes in.
    std::string bytes = memory.Bytes();
    std::transform(bytes.begin(), bytes.end(), bytes.begin(), ::toupper);
    memory.Clear();
    memory.WriteText(bytes + bytes);
  });
  connection.SetIntercept(&intercept);
  connection.WriteText("abc");
  // Three bytes became six, and the transport takes 4 per send, so the connection must go by the
  // new length: 4 bytes, then 2.
  EXPECT_EQ(transport.sent, "ABCABC");
}

TEST(IdTCPConnectionWrite, WritingNeedsAnOpenConnection) {
  TIdTCPClient never;
  try {
    never.WriteLine("NOOP");
    FAIL() << "no exception";
  } catch (const EIdNotConnected& error) {
    EXPECT_STREQ(error.what(), "Not Connected");
  }

  TScriptedPeer peer;
  peer.Start();
  auto client = ConnectTo(peer);
  client->CloseConnection();
  // CloseConnection frees the transport, so the client fails in the same way as one that was never
  // opened. A close by the peer gives EIdConnClosedGracefully instead.
  EXPECT_THROW(client->WriteLine("NOOP"), EIdNotConnected);
  client->WriteText("");  // an empty text never looks at the connection
}

TEST(IdTCPConnectionWrite, WritingAfterThePeerClosedRaisesClosedGracefully) {
  TScriptedPeer peer;
  // The client takes in both the text and the close before it writes. Queued bytes keep reads
  // going, but they must not make the connection count as open for writing.
  peer.Send("bye\r\n").Close().Start();
  auto client = ConnectTo(peer);
  while (client->IsConnected()) client->ReceiveMore(false);
  // Even with "bye" still queued.
  EXPECT_THROW(client->WriteLine("NOOP"), EIdConnClosedGracefully);
}

TEST(IdTCPConnectionWrite, SendingToAPeerThatHasGoneRaisesInsteadOfEndingTheProcess) {
  for (const bool reset : {true, false}) {
    TScriptedPeer peer;
    // Accept closes this connection outright and waits for another client.
    reset ? peer.Reset().Start() : peer.Accept().Start();
    auto client = ConnectTo(peer);
    // Let the peer's close arrive first; the client does not read it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    try {
      // Once the peer's socket is gone a send meets a reset, and after a
      // close the next send a broken pipe, which must not raise SIGPIPE.
      for (int i = 0; i < 200; ++i) {
        // The system may accept a send before the peer's answer to an earlier one is back, so the
        // first few can succeed. Up to 200 tries 5 ms apart give the error about a second to
        // appear.
        client->WriteText("data\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      FAIL() << "no exception";
    } catch (const EIdSocketError& error) {
      // A reset and a broken pipe are both reported under this one number, so callers need not
      // tell them apart.
      EXPECT_EQ(error.ErrorNumber(), 10054);
      EXPECT_STREQ(error.what(), "Socket Error # 10054\r\nConnection reset by peer.");
    }
    EXPECT_FALSE(client->IsConnected());
  }
}

TEST(IdTCPConnectionWrite, LargeBlocksArriveIntactOverARealSocket) {
  const std::string data = RandomBytes(8 * 1024 * 1024, 11);
  TScriptedPeer peer;
  peer.Start();
  auto client = ConnectTo(peer);
  int64_t written = 0;
  client->SetOnWork([&](TIdComponent&, TWorkMode, int64_t count) { written = count; });
  // The test opens and closes the work bracket around WriteBytes itself; the 0 stands for a total
  // not given.
  client->StartWork(wmWrite, 0);
  client->WriteBytes(data.data(), static_cast<int64_t>(data.size()));
  client->FinishWork(wmWrite);
  client->CloseConnection();
  // The peer has the full data only once it has seen the close, so the comparison must wait for
  // it, and it is pointless if the wait fails.
  ASSERT_TRUE(peer.WaitClientClosed(10000));
  EXPECT_EQ(written, static_cast<int64_t>(data.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 8 MiB of binary data.
  EXPECT_TRUE(peer.Received() == data);
}
