/*
 * Finds the project's helper programs, first beside this one, then in the sibling tools folder,
 * then on PATH, and reads their progress output.
 */
#include "mailbox/ProjectProgram.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString ProjectProgram(const QString& name) {
  const QString here = QCoreApplication::applicationDirPath();
  for (const QString& candidate : {here + QLatin1Char('/') + name, here + QStringLiteral("/../tools/") + name}) {
    if (QFileInfo(candidate).isExecutable()) return QFileInfo(candidate).canonicalFilePath();
  }
  return QStandardPaths::findExecutable(name);
}

QString LatestProgressLine(QProcess& process) {
  const QList<QByteArray> lines = process.readAllStandardError().trimmed().split('\n');
  // split gives one empty entry for empty output, so back() has an element.
  return QString::fromUtf8(lines.back().trimmed());
}
