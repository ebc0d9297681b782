// The IMAP client reading a server's answers to one command, over a fake
// transport that delivers the fuzz input in chunks of fuzz-chosen sizes and
// then closes. Whatever the input, the command ends normally or in an
// EIdException; a body reported done holds exactly the size announced for
// it, and no body is reported twice.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTransport.h"
#include "imap/IdIMAP4.h"
#include "net/IdIOHandler.h"
#include "platform/Stream.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "FuzzIMAPClient: %s\n", what);
    std::abort();
  }
}

void RunCommand(TIdIMAP4& client, size_t command) {
  switch (command) {
    case 0:
      client.List();
      break;
    case 1:
      client.Select("INBOX", false, TIdIMAPQResync{7, 9, "1:5"});
      break;
    case 2:
      client.FetchInfo("1:*");
      break;
    case 3: {
      TMemoryStream message(std::string("Subject: x\r\n\r\nbody\r\n"));
      client.Append("台北", message, message.Size(), {"\\Seen"});
      break;
    }
    case 4:
      client.UidSearch("ALL");
      break;
    case 5:
      client.Status("INBOX");
      break;
    case 6:
      client.StoreFlags("1:3", true, {"\\Seen"}, 5);
      break;
    default:
      client.UidMove("1", "Trash");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const size_t command = input.Choice(10);
  std::vector<size_t> chunks(1 + input.Choice(4));
  for (size_t& chunk : chunks) chunk = 1 + input.Byte() * (input.Choice(8) == 0 ? 512 : 1);
  const std::string bytes(input.Rest());

  TChunkedTransport transport(bytes, chunks);
  TIdIMAP4 client;
  client.SetIOHandler(&transport);
  try {
    if (command < 8) {
      RunCommand(client, command);
    } else {
      std::map<uint32_t, std::pair<uint64_t, std::unique_ptr<TMemoryStream>>> sinks;
      std::vector<uint32_t> done;
      client.SetPipelineDepth(1 + static_cast<int>(command % 2) * 3);
      client.FetchBodies(
          {1, 2, 3},
          [&](uint32_t uid, uint64_t announced) -> TStream& {
            auto& sink = sinks[uid];
            sink = {announced, std::make_unique<TMemoryStream>()};
            return *sink.second;
          },
          [&](uint32_t uid) {
            Check(std::find(done.begin(), done.end(), uid) == done.end(), "a body done twice");
            done.push_back(uid);
            const auto found = sinks.find(uid);
            Check(found != sinks.end(), "done for a body never opened");
            Check(static_cast<uint64_t>(found->second.second->Size()) == found->second.first,
                  "a body done short or long");
          });
    }
  } catch (const EIdException&) {
  }
  return 0;
}
