#pragma once

#include <QLabel>

// A label that shows a value under a caption: screen readers hear
// "caption：value", since a label's accessible name hides its text from
// them.
class TValueLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TValueLabel(const QString& caption, QWidget* parent = nullptr);

  void SetValue(const QString& value);
  const QString& Caption() const { return caption_; }

 private:
  QString caption_;
};
