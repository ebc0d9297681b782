/*
 * Keeps one process-wide pointer to the current anti-freeze and routes the static pump requests of
 * blocking waits to it. Each such request first passes AntiFreezeApplies, so it does nothing off
 * the main thread or without an active anti-freeze. The pumping itself is virtual: the base does
 * nothing, and TIdAntiFreeze dispatches pending messages.
 */
#include "net/IdAntiFreeze.h"

#include <algorithm>
#include <atomic>

#include "platform/MainThread.h"

namespace {

// Written and read on the main thread only; atomic so that a look from the
// connect thread can never tear.
std::atomic<TIdAntiFreezeBase*> g_current{nullptr};

}  // namespace

TIdAntiFreezeBase::TIdAntiFreezeBase() {
  g_current = this;
}

TIdAntiFreezeBase::~TIdAntiFreezeBase() {
  g_current = nullptr;
}

TIdAntiFreezeBase* TIdAntiFreezeBase::CurrentAntiFreeze() {
  return g_current;
}

bool TIdAntiFreezeBase::AntiFreezeApplies() {
  const TIdAntiFreezeBase* current = g_current;
  return current != nullptr && IsMainThread() && current->Active();
}

void TIdAntiFreezeBase::PumpIfAllowed(bool idle, bool override) {
  if (!AntiFreezeApplies()) return;
  TIdAntiFreezeBase* current = g_current;
  if (idle || !current->OnlyWhenIdle() || override) current->PumpMessages();
}

void TIdAntiFreezeBase::PumpDuringWriteIfAllowed(bool idle) {
  if (AntiFreezeApplies()) g_current.load()->PumpDuringWrite(idle);
}

void TIdAntiFreezeBase::PumpDuringWrite(bool idle) {
  const auto now = std::chrono::steady_clock::now();
  const auto slice = std::chrono::milliseconds(std::max(1, idleTimeOut_));
  // With IdleTimeOut 250, a non-idle call 100 ms after the last pump returns here, and one after
  // 250 ms pumps.
  if (!idle && now - lastWritePump_ < slice) return;
  lastWritePump_ = now;
  PumpMessages();
}

int TIdAntiFreezeBase::SliceLength() {
  const TIdAntiFreezeBase* current = g_current;
  return current != nullptr ? std::max(1, current->IdleTimeOut()) : 1;
}

void TIdAntiFreeze::PumpMessages() {
  if (ApplicationHasPriority()) {
    ProcessPendingMessages();
  } else {
    HandleOnePendingMessage();
  }
}
