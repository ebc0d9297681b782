#pragma once

#include <QString>

class QProcess;

// A program of this project (hongyan-sync, hongyan-fetch) beside this
// program, in the build's tools folder, or on the PATH; empty when there is
// none.
QString ProjectProgram(const QString& name);

// The last line the program has written to its error output since the
// last reading (its latest progress report, or why it failed), trimmed;
// empty when that is blank.
QString LatestProgressLine(QProcess& process);
