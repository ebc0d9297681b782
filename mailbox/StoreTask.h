#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

// Runs work on Qt's thread pool (store reads, file reads: never on the GUI
// thread) and hands its value, or the text of its failure, to done on the
// thread of context. Nothing is handed over once context is gone.
template <typename T>
struct TTaskResult {
  std::optional<T> Value;
  QString Error;
};

template <typename T>
void RunOffGuiThread(QObject* context, std::function<T()> work,
                     std::function<void(TTaskResult<T>)> done) {
  auto* watcher = new QFutureWatcher<TTaskResult<T>>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done] {
    TTaskResult<T> result = watcher->result();
    watcher->deleteLater();
    done(std::move(result));
  });
  watcher->setFuture(QtConcurrent::run([work = std::move(work)] {
    TTaskResult<T> result;
    try {
      result.Value = work();
    } catch (const std::exception& error) {
      result.Error = QString::fromStdString(error.what());
    }
    return result;
  }));
}
