#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/IdTCPClient.h"
#include "platform/MainThread.h"
#include "tests/support/ScriptedPeer.h"

// A client connected to the peer on 127.0.0.1.
inline std::unique_ptr<TIdTCPClient> ConnectTo(const TScriptedPeer& peer) {
  auto client = std::make_unique<TIdTCPClient>();
  client->SetHost("127.0.0.1");
  client->SetPort(peer.Port());
  client->OpenConnection();
  return client;
}

// Counts how often the anti-freeze hands control to the window's message
// processing, for as long as it lives.
class TPumpCounter {
 public:
  TPumpCounter() {
    SetMessagePump({[this] { ++processed; },
                    [this] {
                      ++handled;
                      return false;
                    }});
  }
  ~TPumpCounter() { ClearMessagePump(); }
  TPumpCounter(const TPumpCounter&) = delete;
  TPumpCounter& operator=(const TPumpCounter&) = delete;

  int processed = 0;
  int handled = 0;
};

// Records status reports with their senders.
struct TStatusLog {
  std::vector<std::string> texts;
  std::vector<const TIdComponent*> senders;

  TIdStatusEvent Handler() {
    return [this](TIdComponent& sender, TIdStatus, const std::string& text) {
      texts.push_back(text);
      senders.push_back(&sender);
    };
  }
};
