#pragma once

#include <chrono>

#include "net/IdComponent.h"

// The message pump that runs inside blocking network waits, so the one
// window thread stays responsive while a connect or read blocks. The most
// recently created anti-freeze is the current one; destroying any of them
// leaves none current.
class TIdAntiFreezeBase : public TIdBaseComponent {
 public:
  TIdAntiFreezeBase();
  ~TIdAntiFreezeBase() override;

  bool Active() const { return active_; }
  void SetActive(bool value) { active_ = value; }
  // Pump every pending message (true) or at most one (false).
  bool ApplicationHasPriority() const { return applicationHasPriority_; }
  void SetApplicationHasPriority(bool value) { applicationHasPriority_ = value; }
  // Length of one wait slice in milliseconds.
  int IdleTimeOut() const { return idleTimeOut_; }
  void SetIdleTimeOut(int value) { idleTimeOut_ = value; }
  // Pump only after a wait slice that found nothing.
  bool OnlyWhenIdle() const { return onlyWhenIdle_; }
  void SetOnlyWhenIdle(bool value) { onlyWhenIdle_ = value; }

  virtual void PumpMessages() {}
  // For a write that waits on the socket: pumps after a wait that found the
  // socket busy (idle), else only once IdleTimeOut has passed since the last
  // pump of this kind, so a socket that is always writable cannot keep the
  // window from its events either.
  void PumpDuringWrite(bool idle);

  static TIdAntiFreezeBase* CurrentAntiFreeze();
  // True on the main thread while an active anti-freeze is current.
  static bool AntiFreezeApplies();
  // Pumps when the anti-freeze applies and the wait was idle, the
  // anti-freeze pumps on every wait (OnlyWhenIdle false), or override asks.
  static void PumpIfAllowed(bool idle, bool override);
  // PumpDuringWrite of the current anti-freeze, when it applies.
  static void PumpDuringWriteIfAllowed(bool idle);
  // The current anti-freeze's IdleTimeOut, at least 1 ms: a wait cut into
  // slices of 0 ms would never end.
  static int SliceLength();

 private:
  bool active_ = true;
  bool applicationHasPriority_ = true;
  int idleTimeOut_ = 250;
  bool onlyWhenIdle_ = true;
  std::chrono::steady_clock::time_point lastWritePump_;
};

class TIdAntiFreeze : public TIdAntiFreezeBase {
 public:
  void PumpMessages() override;
};
