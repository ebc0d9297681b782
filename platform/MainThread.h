#pragma once

#include <functional>

// The process's main thread is the thread that first called
// MarkMainThread (the program's start-up; by default the thread that loaded
// the library's first user of IsMainThread).
void MarkMainThread();
bool IsMainThread();

// The user interface's message pump, installed by the window. The library
// never depends on a toolkit: without a pump installed, pumping does
// nothing.
struct TMessagePump {
  // Process every pending user-interface event.
  std::function<void()> ProcessMessages;
  // Handle one pending event if there is one; returns whether one was
  // handled.
  std::function<bool()> HandleMessage;
};

void SetMessagePump(TMessagePump pump);
void ClearMessagePump();
// Runs the installed pump's ProcessMessages / HandleMessage, if any.
void ProcessPendingMessages();
bool HandleOnePendingMessage();
