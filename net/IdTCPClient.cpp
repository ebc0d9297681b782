#include "net/IdTCPClient.h"

#include <memory>

#include "net/IdIOHandlerTLS.h"

void TIdTCPClient::FireConnected() {
  if (onConnected_) onConnected_(*this);
}

void TIdTCPClient::OpenConnection(int timeOut) {
  if (IOHandler() == nullptr) {
    auto transport = std::make_unique<TIdIOHandlerTLS>();
    // The transport reports resolving and connecting to the same handler,
    // as its own sender.
    transport->SetOnStatus(OnStatus());
    SetOwnedIOHandler(std::move(transport));
  } else if (IOHandler()->TransportConnected()) {
    // Thrown outside the try block below, so a refused second call leaves the live connection
    // open.
    throw EIdAlreadyConnected("Already connected.");
  }
  try {
    ConnectOpenedTransport(timeOut);
  } catch (...) {
    DisconnectTransport();
    throw;
  }
}

void TIdTCPClient::ConnectOpenedTransport(int timeOut) {
  IOHandler()->OpenTransport();
  // Clears the bytes and the close mark left by an earlier connection; with the mark still set,
  // the next check would close the new one.
  ResetInput();
  if (auto* socket = dynamic_cast<TIdIOHandlerSocket*>(IOHandler())) {
    socket->SetLookupLocalhost(lookupLocalhost_);
  }
  if (socksInfo_.Enabled()) {
    IOHandler()->ConnectTransport(socksInfo_.Host(), socksInfo_.Port(), timeOut, boundPortMin_,
                                  boundPortMax_, boundPort_, boundIP_);
    // A ReadTimeout of 0 means no limit, which is passed on as -2.
    socksInfo_.Negotiate(*IOHandler(), host_, port_, ReadTimeout() == 0 ? -2 : ReadTimeout());
  } else {
    IOHandler()->ConnectTransport(host_, port_, timeOut, boundPortMin_, boundPortMax_, boundPort_,
                                  boundIP_);
  }
  if (tlsMode_ == tmImplicit) HandshakeTLS();
  if (Intercept() != nullptr) Intercept()->InterceptConnect(*this);
  ReportStatus(hsConnected, {host_});
  FireConnected();
}

std::string TIdTCPClient::ConnectAndReadAll() {
  OpenConnection(-1);
  std::string result;
  try {
    result = ReadAll();
  } catch (...) {
    CloseConnection();
    throw;
  }
  CloseConnection();
  return result;
}

int64_t TIdTCPClient::StartTLS() {
  if (!IsConnected()) throw EIdNotConnected("Not Connected");
  if (TLSActive()) throw EIdTLSError("TLS is already active");
  // Counted before ResetInput empties the queue.
  const int64_t discarded = InputQueue().Size();
  ResetInput();
  try {
    HandshakeTLS();
  } catch (...) {
    DisconnectTransport();
    throw;
  }
  return discarded;
}

bool TIdTCPClient::NegotiateStartTLS(TIdTLSPolicy policy, const TIdStartTLSStep& step) {
  if (TLSActive() || policy == tpNone) return false;
  if (!step.Offered) {
    if (step.ClearTextAllowed) return false;
    step.Fail(TIdStartTLSFault::NotOffered, 0);
    throw EIdTLSError("The server does not offer TLS.");
  }
  step.Request();
  // Bytes that came with or after the go-ahead were sent before the
  // hand-shake, by the server or by someone in between: they were thrown
  // away, and a dialogue that was tampered with is not gone on with.
  const int64_t early = StartTLS();
  if (early != 0) {
    step.Fail(TIdStartTLSFault::BytesBeforeHandshake, early);
    throw EIdTLSError("Bytes came before the TLS hand-shake.");
  }
  return true;
}

void TIdTCPClient::HandshakeTLS() {
  // The transport may be one the caller supplied, of a type without TLS.
  auto* transport = dynamic_cast<TIdIOHandlerTLS*>(IOHandler());
  if (transport == nullptr) {
    throw EIdTLSError("TLS handshake failed: the connection's transport cannot carry TLS");
  }
  transport->SetCAFile(caFile_);
  transport->StartTLS(host_, ReadTimeout() == 0 ? -2 : ReadTimeout());
}

bool TIdTCPClient::TLSActive() const {
  const auto* transport = dynamic_cast<const TIdIOHandlerTLS*>(IOHandler());
  return transport != nullptr && transport->TLSActive();
}

std::string TIdTCPClient::TLSDescription() const {
  const auto* transport = dynamic_cast<const TIdIOHandlerTLS*>(IOHandler());
  return transport != nullptr ? transport->TLSDescription() : "";
}
