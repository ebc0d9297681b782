#pragma once

#include <QString>

// A program of this project (hongyan-sync, hongyan-fetch) beside this
// program, in the build's tools folder, or on the PATH; empty when there is
// none.
QString ProjectProgram(const QString& name);
