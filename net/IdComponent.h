#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Base of every library component. Components are owned by whoever created
// them (a std::unique_ptr or a member); Name is for diagnostics only.
class TIdBaseComponent {
 public:
  TIdBaseComponent() = default;
  virtual ~TIdBaseComponent();
  TIdBaseComponent(const TIdBaseComponent&) = delete;
  TIdBaseComponent& operator=(const TIdBaseComponent&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 protected:
  // Components refer to others they do not own (a connection's transport
  // or intercept, an intercept's nested intercept). Linking two components
  // makes whichever is destroyed first tell the other through
  // Notification, so no reference outlives its target.
  void FreeNotification(TIdBaseComponent& other);
  void RemoveFreeNotification(TIdBaseComponent& other);
  // other is being destroyed: drop every reference to it. Runs while other
  // is inside its destructor, so only its address may be used.
  virtual void Notification(TIdBaseComponent& /*other*/) {}

 private:
  void Unlink(const TIdBaseComponent* other);

  std::string name_;
  std::vector<TIdBaseComponent*> linked_;
};

enum TIdStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted,
};

enum TWorkMode { wmRead, wmWrite };

class TIdComponent;

using TIdStatusEvent =
    std::function<void(TIdComponent& sender, TIdStatus status, const std::string& statusText)>;
using TWorkBeginEvent =
    std::function<void(TIdComponent& sender, TWorkMode workMode, int64_t workCountMax)>;
using TWorkEvent = std::function<void(TIdComponent& sender, TWorkMode workMode, int64_t workCount)>;
using TWorkEndEvent = std::function<void(TIdComponent& sender, TWorkMode workMode)>;

// The format text of each status, "%s" standing for the argument.
const std::string& StatusText(TIdStatus status);

// Base of every network component: status reports, work (progress)
// brackets, and the process-wide count of live components.
class TIdComponent : public TIdBaseComponent {
 public:
  TIdComponent();
  ~TIdComponent() override;

  // Formats StatusText(status) with args (one empty argument when none are
  // given) and hands it to OnStatus. Builds no text without a handler.
  void ReportStatus(TIdStatus status, std::initializer_list<std::string_view> args = {});

  // Work brackets, one per mode. Only the outermost StartWork/FinishWork
  // fire OnWorkBegin/OnWorkEnd; AddWork counts only inside a bracket.
  virtual void StartWork(TWorkMode mode, int64_t maximum);
  virtual void AddWork(TWorkMode mode, int64_t count);
  virtual void FinishWork(TWorkMode mode);

  int64_t WorkCount(TWorkMode mode) const { return work_[mode].count; }
  int64_t WorkMax(TWorkMode mode) const { return work_[mode].maximum; }
  int WorkLevel(TWorkMode mode) const { return work_[mode].level; }

  const TIdStatusEvent& OnStatus() const { return onStatus_; }
  void SetOnStatus(TIdStatusEvent handler) { onStatus_ = std::move(handler); }
  const TWorkBeginEvent& OnWorkBegin() const { return onWorkBegin_; }
  void SetOnWorkBegin(TWorkBeginEvent handler) { onWorkBegin_ = std::move(handler); }
  const TWorkEvent& OnWork() const { return onWork_; }
  void SetOnWork(TWorkEvent handler) { onWork_ = std::move(handler); }
  const TWorkEndEvent& OnWorkEnd() const { return onWorkEnd_; }
  void SetOnWorkEnd(TWorkEndEvent handler) { onWorkEnd_ = std::move(handler); }

  // The local machine's host name, as the socket layer reads it.
  std::string LocalHostName() const;

  // Number of TIdComponent objects alive in the process.
  static int LiveComponentCount();

 private:
  struct WorkState {
    int64_t count = 0;
    int64_t maximum = 0;
    int level = 0;
  };

  TIdStatusEvent onStatus_;
  TWorkBeginEvent onWorkBegin_;
  TWorkEvent onWork_;
  TWorkEndEvent onWorkEnd_;
  WorkState work_[2];
};
