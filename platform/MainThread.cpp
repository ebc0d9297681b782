/*
 * Keeps two process-wide values, the main thread's id and the installed message pump. Each lives
 * in a function-local static, so it is built on first use and other static initialisers may call
 * in early.
 */
#include "platform/MainThread.h"

#include <mutex>
#include <thread>

namespace {

std::thread::id& MainThreadId() {
  // The thread that runs static initialisation is the main thread.
  static std::thread::id id = std::this_thread::get_id();
  return id;
}
// Forces the id to be taken during static initialisation, not at a first call that may come from a
// worker.
[[maybe_unused]] const std::thread::id& g_touchAtStart = MainThreadId();

TMessagePump& Pump() {
  static TMessagePump pump;
  return pump;
}

}  // namespace

void MarkMainThread() { MainThreadId() = std::this_thread::get_id(); }

bool IsMainThread() { return std::this_thread::get_id() == MainThreadId(); }

void SetMessagePump(TMessagePump pump) { Pump() = std::move(pump); }

void ClearMessagePump() { Pump() = TMessagePump{}; }

void ProcessPendingMessages() {
  if (Pump().ProcessMessages) Pump().ProcessMessages();
}

bool HandleOnePendingMessage() {
  return Pump().HandleMessage ? Pump().HandleMessage() : false;
}
