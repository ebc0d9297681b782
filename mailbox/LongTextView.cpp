/*
 * Feeds a long text into the box in steps: SetText shows the first piece and starts a
 * zero-interval timer, whose ticks append further pieces until shown_ reaches the end of text_.
 */
#include "mailbox/LongTextView.h"

#include <QTextCursor>
#include <QTimer>

TLongTextView::TLongTextView(QWidget* parent) : QPlainTextEdit(parent), pieces_(new QTimer(this)) {
  setReadOnly(true);
  // Nothing here is undone, and recording each piece for undo doubled its
  // cost.
  setUndoRedoEnabled(false);
  pieces_->setInterval(0);
  connect(pieces_, &QTimer::timeout, this, [this] { AddPiece(); });
}

void TLongTextView::SetText(const QString& text) {
  pieces_->stop();
  text_ = text;
  shown_ = PieceEnd(0);
  setPlainText(text_.left(shown_));
  if (Complete()) {
    emit Completed();
  } else {
    pieces_->start();
  }
}

void TLongTextView::AddPiece() {
  const qsizetype end = PieceEnd(shown_);
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text_.mid(shown_, end - shown_));
  shown_ = end;
  if (Complete()) {
    pieces_->stop();
    emit Completed();
  }
}

qsizetype TLongTextView::PieceEnd(qsizetype from) const {
  qsizetype end = from + kPieceLength;
  if (end >= text_.size()) return text_.size();
  // A line end counts only in the piece's second half: from 0, a newline at 20000 gives 20001, one
  // at 10000 is passed over for 32768.
  const qsizetype lineEnd = text_.lastIndexOf(QLatin1Char('\n'), end - 1);
  if (lineEnd >= from + kPieceLength / 2) return lineEnd + 1;
  if (text_.at(end - 1).isHighSurrogate()) --end;
  return end;
}
