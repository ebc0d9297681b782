/*
 * Turns store callbacks into a queued Changed signal, emitted in the watcher's own thread.
 */
#include "mailbox/StoreWatcher.h"

TStoreWatcher::TStoreWatcher(std::shared_ptr<TMailStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)), guard_(std::make_shared<TGuard>()) {
  guard_->Watcher = this;
  std::shared_ptr<TGuard> guard = guard_;
  subscription_ = store_->Subscribe([guard](const TMailChange&) {
    std::lock_guard lock(guard->Mutex);
    if (guard->Watcher == nullptr) return;
    QMetaObject::invokeMethod(guard->Watcher, &TStoreWatcher::Changed, Qt::QueuedConnection);
  });
}

TStoreWatcher::~TStoreWatcher() {
  store_->Unsubscribe(subscription_);
  // Waits for a callback already past its null check; later ones find null and return.
  std::lock_guard lock(guard_->Mutex);
  guard_->Watcher = nullptr;
}
