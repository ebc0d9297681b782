#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/IdMailStore.h"

class QObject;

// Tells the desktop that new mail has come.
class TNewMailNotifier {
 public:
  virtual ~TNewMailNotifier() = default;
  virtual void Notify(const QString& title, const QString& text) = 0;
};

// Freedesktop notifications when a session bus is there, else a tray icon's
// message when the desktop has a tray, else nothing (null).
std::unique_ptr<TNewMailNotifier> DesktopNewMailNotifier();

struct TNewMail {
  QString Folder;  // "work/INBOX"
  int64_t Unread = 0;
};

// The INBOX folders whose unread count grew from one reading of the store's
// folders to the next, with how much (a folder new in the second counts
// from none).
std::vector<TNewMail> NewUnreadInInboxes(const std::vector<TMailFolder>& before,
                                         const std::vector<TMailFolder>& after);
// The INBOX folders that messages new to the store (added: the ids an
// update found added; a move is no addition) came into unread, with how
// many. Reads the store: not on the GUI thread.
std::vector<TNewMail> NewUnreadInInboxes(const TMailStore& store, const std::vector<int64_t>& added);
// The notification's text for them: "3 封新郵件（work、default）".
QString NewMailText(const std::vector<TNewMail>& mail);
