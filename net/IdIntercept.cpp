/*
 * Passes a connection's open, close and data events along a chain of hooks linked by raw pointers.
 * Connect and send run a hook's own handler before the nested hook, disconnect and receive run it
 * after. Free notifications cover both pointers: when the nested hook or the connection is
 * destroyed, Notification nulls the pointer to it.
 */
#include "net/IdIntercept.h"

#include "net/IdTCPConnection.h"

void TIdConnectionIntercept::SetIntercept(TIdConnectionIntercept* nested) {
  if (nested_ != nullptr) RemoveFreeNotification(*nested_);
  nested_ = nested;
  if (nested_ != nullptr) FreeNotification(*nested_);
}

void TIdConnectionIntercept::InterceptConnect(TIdTCPConnection& connection) {
  // A second connect without a disconnect first drops the old connection's registration.
  ForgetConnection();
  connection_ = &connection;
  FreeNotification(connection);
  if (onConnect_) onConnect_(*this);
  ChainConnect(connection);
}

void TIdConnectionIntercept::InterceptDisconnect() {
  ChainDisconnect();
  if (onDisconnect_) onDisconnect_(*this);
  ForgetConnection();
}

void TIdConnectionIntercept::InterceptReceive(TStream& stream) {
  ChainReceive(stream);
  if (onReceive_) {
    onReceive_(*this, stream);
    // A handler leaves the position where its last read or write ended; whoever takes the stream
    // next starts at 0.
    stream.SetPosition(0);
  }
}

void TIdConnectionIntercept::InterceptSend(TStream& stream) {
  if (onSend_) {
    onSend_(*this, stream);
    stream.SetPosition(0);
  }
  ChainSend(stream);
}

void TIdConnectionIntercept::ChainConnect(TIdTCPConnection& connection) {
  if (nested_ != nullptr) nested_->InterceptConnect(connection);
}

void TIdConnectionIntercept::ChainDisconnect() {
  if (nested_ != nullptr) nested_->InterceptDisconnect();
}

void TIdConnectionIntercept::ChainReceive(TStream& stream) {
  if (nested_ != nullptr) nested_->InterceptReceive(stream);
}

void TIdConnectionIntercept::ChainSend(TStream& stream) {
  if (nested_ != nullptr) nested_->InterceptSend(stream);
}

void TIdConnectionIntercept::Notification(TIdBaseComponent& other) {
  if (&other == nested_) nested_ = nullptr;
  if (&other == connection_) connection_ = nullptr;
}

void TIdConnectionIntercept::ForgetConnection() {
  if (connection_ == nullptr) return;
  RemoveFreeNotification(*connection_);
  connection_ = nullptr;
}
