#pragma once

#include <QObject>
#include <memory>
#include <mutex>

#include "store/IdMailStore.h"

// Tells the GUI thread that the store changed (a flag, a move, new mail),
// whichever thread changed it.
class TStoreWatcher : public QObject {
  Q_OBJECT
 public:
  explicit TStoreWatcher(std::shared_ptr<TMailStore> store, QObject* parent = nullptr);
  ~TStoreWatcher() override;

 signals:
  void Changed();

 private:
  // The store's callbacks may still run after this object is gone; they
  // reach it only through the guard.
  struct TGuard {
    std::mutex Mutex;
    TStoreWatcher* Watcher = nullptr;
  };
  std::shared_ptr<TMailStore> store_;
  std::shared_ptr<TGuard> guard_;
  int subscription_ = 0;
};
