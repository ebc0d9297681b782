#include "net/IdTCPClient.h"

#include <memory>

#include "net/IdIOHandlerSocket.h"

void TIdTCPClient::FireConnected() {
  if (onConnected_) onConnected_(*this);
}

void TIdTCPClient::OpenConnection(int timeOut) {
  if (IOHandler() == nullptr) {
    auto transport = std::make_unique<TIdIOHandlerSocket>();
    // The transport reports resolving and connecting to the same handler,
    // as its own sender.
    transport->SetOnStatus(OnStatus());
    SetOwnedIOHandler(std::move(transport));
  } else if (IOHandler()->TransportConnected()) {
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
  ResetInput();
  IOHandler()->ConnectTransport(host_, port_, timeOut, boundPortMin_, boundPortMax_, boundPort_,
                                boundIP_);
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
