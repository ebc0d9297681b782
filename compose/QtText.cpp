/*
 * Converts between code page bytes and QString, with UTF-8 as the middle step.
 */
#include "compose/QtText.h"

#include "platform/CodePageConversion.h"

QString ToQt(const std::string& bytes) {
  return QString::fromStdString(CodePageToUtf8(bytes));
}

std::string FromQt(const QString& text) {
  return Utf8ToCodePage(text.toStdString());
}
