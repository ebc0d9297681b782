#pragma once

#include <functional>

#include "net/IdComponent.h"
#include "platform/Stream.h"

class TIdConnectionIntercept;
class TIdTCPConnection;

using TIdInterceptNotifyEvent = std::function<void(TIdConnectionIntercept& sender)>;
// The stream holds one block, positioned at 0; a handler may rewrite it,
// change its size included.
using TIdInterceptStreamEvent =
    std::function<void(TIdConnectionIntercept& sender, TStream& stream)>;

// A hook that a connection calls on open, close, and for every block it
// receives or sends. Intercepts chain: a nested intercept sees received
// data before this one and sent data after it, so the chain unwraps
// incoming data in the reverse order of the wrapping of outgoing data.
class TIdConnectionIntercept : public TIdBaseComponent {
 public:
  TIdConnectionIntercept() = default;

  const TIdInterceptNotifyEvent& OnConnect() const { return onConnect_; }
  void SetOnConnect(TIdInterceptNotifyEvent handler) { onConnect_ = std::move(handler); }
  const TIdInterceptNotifyEvent& OnDisconnect() const { return onDisconnect_; }
  void SetOnDisconnect(TIdInterceptNotifyEvent handler) { onDisconnect_ = std::move(handler); }
  const TIdInterceptStreamEvent& OnReceive() const { return onReceive_; }
  void SetOnReceive(TIdInterceptStreamEvent handler) { onReceive_ = std::move(handler); }
  const TIdInterceptStreamEvent& OnSend() const { return onSend_; }
  void SetOnSend(TIdInterceptStreamEvent handler) { onSend_ = std::move(handler); }

  // Not owned; forgotten when it is destroyed.
  TIdConnectionIntercept* Intercept() const { return nested_; }
  void SetIntercept(TIdConnectionIntercept* nested);

  // The connection this intercept is attached to, between InterceptConnect
  // and InterceptDisconnect.
  TIdTCPConnection* Connection() const { return connection_; }
  bool IsClient() const { return isClient_; }

  virtual void InterceptConnect(TIdTCPConnection& connection);
  virtual void InterceptDisconnect();
  virtual void InterceptReceive(TStream& stream);
  virtual void InterceptSend(TStream& stream);

 protected:
  virtual void ChainConnect(TIdTCPConnection& connection);
  virtual void ChainDisconnect();
  virtual void ChainReceive(TStream& stream);
  virtual void ChainSend(TStream& stream);

  void Notification(TIdBaseComponent& other) override;

 private:
  void ForgetConnection();

  TIdInterceptNotifyEvent onConnect_;
  TIdInterceptNotifyEvent onDisconnect_;
  TIdInterceptStreamEvent onReceive_;
  TIdInterceptStreamEvent onSend_;
  TIdConnectionIntercept* nested_ = nullptr;
  TIdTCPConnection* connection_ = nullptr;
  bool isClient_ = true;
};
