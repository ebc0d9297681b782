#pragma once

#include <QString>

#include <vector>

#include "mailbox/NewMailNotifier.h"

// A desktop notifier that keeps what it is told, "title|text", in told.
struct TRecordingNotifier final : TNewMailNotifier {
  explicit TRecordingNotifier(std::vector<QString>* told) : Told(told) {}
  void Notify(const QString& title, const QString& text) override { Told->push_back(title + "|" + text); }
  std::vector<QString>* Told;
};
