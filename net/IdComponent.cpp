/*
 * Implements the links through which components learn of each other's destruction, and above them
 * status texts, progress brackets and a count of live components. A link is stored in the lists of
 * both components, and its two entries are removed together. Progress is kept per work mode, where
 * a nesting level decides which calls fire the begin and end events.
 */
#include "net/IdComponent.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "net/IdStack.h"
#include "platform/SysUtils.h"

namespace {

std::mutex g_liveLock;
int g_liveCount = 0;

}  // namespace

const std::string& StatusText(TIdStatus status) {
  // Indexed by TIdStatus, so the order must match the enum and a new status needs an entry here.
  static const std::array<std::string, 9> texts = {
      "Resolving hostname %s.",
      "Connecting to %s.",
      "Connected.",
      "Disconnecting.",
      "Disconnected.",
      "%s",
      "%s",
      "%s",
      "%s",
  };
  return texts[static_cast<size_t>(status)];
}

TIdBaseComponent::~TIdBaseComponent() {
  // Tests the list afresh each round, because Notification may remove further links to this
  // object.
  while (!linked_.empty()) {
    TIdBaseComponent* other = linked_.back();
    linked_.pop_back();
    other->Unlink(this);
    other->Notification(*this);
  }
}

// Links are counted: two references from one component to another make two
// links, and dropping one reference leaves the other watched.
void TIdBaseComponent::FreeNotification(TIdBaseComponent& other) {
  if (&other == this) return;
  linked_.push_back(&other);
  other.linked_.push_back(this);
}

void TIdBaseComponent::RemoveFreeNotification(TIdBaseComponent& other) {
  if (std::find(linked_.begin(), linked_.end(), &other) == linked_.end()) return;
  Unlink(&other);
  other.Unlink(this);
}

void TIdBaseComponent::Unlink(const TIdBaseComponent* other) {
  // Erases one entry only, which keeps doubled links counted.
  const auto found = std::find(linked_.begin(), linked_.end(), other);
  if (found != linked_.end()) linked_.erase(found);
}

TIdComponent::TIdComponent() {
  std::lock_guard<std::mutex> lock(g_liveLock);
  ++g_liveCount;
}

TIdComponent::~TIdComponent() {
  std::lock_guard<std::mutex> lock(g_liveLock);
  --g_liveCount;
}

std::string TIdComponent::LocalHostName() const {
  return TIdStack::LocalHostName();
}

int TIdComponent::LiveComponentCount() {
  std::lock_guard<std::mutex> lock(g_liveLock);
  return g_liveCount;
}

void TIdComponent::ReportStatus(TIdStatus status, std::initializer_list<std::string_view> args) {
  if (!onStatus_) return;
  const std::string text =
      args.size() == 0 ? Format(StatusText(status), {""}) : Format(StatusText(status), args);
  onStatus_(*this, status, text);
}

void TIdComponent::StartWork(TWorkMode mode, int64_t maximum) {
  WorkState& state = work_[mode];
  ++state.level;
  // StartWork(100) and then a nested StartWork(40) keep maximum at 100 and let count run on.
  if (state.level == 1) {
    state.maximum = maximum;
    state.count = 0;
    if (onWorkBegin_) onWorkBegin_(*this, mode, maximum);
  }
}

void TIdComponent::AddWork(TWorkMode mode, int64_t count) {
  WorkState& state = work_[mode];
  if (state.level <= 0) return;
  state.count += count;
  if (onWork_) onWork_(*this, mode, state.count);
}

void TIdComponent::FinishWork(TWorkMode mode) {
  WorkState& state = work_[mode];
  // The level drops before the handler runs, so a handler that raises
  // cannot leave the bracket open.
  const bool outermost = state.level == 1;
  // Count and maximum stay readable until the next outermost StartWork.
  --state.level;
  if (outermost && onWorkEnd_) onWorkEnd_(*this, mode);
}
