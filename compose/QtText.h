#pragma once

#include <QString>
#include <string>

// The window's side of the text boundary: Qt's Unicode strings against the
// library's byte strings in the process code page.
QString ToQt(const std::string& bytes);
std::string FromQt(const QString& text);
