/*
 * Registers Qt's event processing with the library as two callbacks.
 */
#include "compose/QtMessagePump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include "platform/MainThread.h"

void InstallQtMessagePump() {
  TMessagePump pump;
  pump.ProcessMessages = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
  pump.HandleMessage = [] {
    // Asked directly because its processEvents reports whether events were handled;
    // QCoreApplication's returns nothing.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher != nullptr && dispatcher->processEvents(QEventLoop::AllEvents);
  };
  SetMessagePump(std::move(pump));
}
