#pragma once

#include <memory>
#include <string>

#include "smtp/IdSMTP.h"
#include "tests/support/ScriptedPeer.h"

// An SMTP client aimed at the peer, announcing itself as client.test.
inline std::unique_ptr<TIdSMTP> SmtpFor(const TScriptedPeer& peer) {
  auto smtp = std::make_unique<TIdSMTP>();
  smtp->SetHost("127.0.0.1");
  smtp->SetPort(peer.Port());
  smtp->SetHeloName("client.test");
  return smtp;
}

// The command a refusal names, by the server (a reply) or by the client.
inline std::string RefusedCommand(const std::exception& error) {
  if (const auto* reply = dynamic_cast<const EIdSMTPReplyError*>(&error)) return reply->Command();
  if (const auto* refusal = dynamic_cast<const EIdSMTPError*>(&error)) return refusal->Command();
  return "(not an SMTP refusal)";
}

// The greeting and a one-line EHLO reply: the start of most scripts.
inline TScriptedPeer& Greet(TScriptedPeer& peer, const std::string& ehloReply = "250 hello\r\n") {
  return peer.Send("220 ready\r\n").ExpectLine().Send(ehloReply);
}
