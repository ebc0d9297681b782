#pragma once

#include <QPlainTextEdit>
#include <QString>

class QTimer;

// A read-only plain text box for a text of any length. The first piece is
// shown at once and the rest is added a piece per turn of the event loop:
// building a document of a megabyte at one go held the window still for
// tens of milliseconds. Each piece ends at a line end where one is near,
// never inside a character.
class TLongTextView : public QPlainTextEdit {
  Q_OBJECT
 public:
  // UTF-16 code units per piece: a few milliseconds of work each.
  static constexpr qsizetype kPieceLength = 32 * 1024;

  explicit TLongTextView(QWidget* parent = nullptr);

  // Replaces the text; pieces of the one before that are not yet in are
  // dropped.
  void SetText(const QString& text);
  // The whole text, also while pieces are still to come.
  const QString& Text() const { return text_; }
  bool Complete() const { return shown_ >= text_.size(); }

 signals:
  // The last piece is in.
  void Completed();

 private:
  void AddPiece();
  qsizetype PieceEnd(qsizetype from) const;

  QString text_;
  qsizetype shown_ = 0;
  QTimer* pieces_;
};
