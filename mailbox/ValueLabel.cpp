/*
 * Shows each value as literal text, never markup, and rebuilds the accessible name to match it.
 */
#include "mailbox/ValueLabel.h"

TValueLabel::TValueLabel(const QString& caption, QWidget* parent)
    : QLabel(parent), caption_(caption) {
  setTextFormat(Qt::PlainText);
  setAccessibleName(caption_);
}

void TValueLabel::SetValue(const QString& value) {
  setText(value);
  setAccessibleName(value.isEmpty() ? caption_ : caption_ + QStringLiteral("：") + value);
}
