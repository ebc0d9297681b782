#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>

// Answers the window's modal dialogs in turn from inside their own event
// loops; one that no answer awaits is rejected and recorded.
class TDialogAnswers {
 public:
  TDialogAnswers() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  ~TDialogAnswers() {
    EXPECT_TRUE(answers_.empty()) << "a dialog the test expected never opened";
    EXPECT_TRUE(unexpected_.isEmpty()) << unexpected_.join(", ").toStdString();
  }
  template <class Dialog>
  void Expect(std::function<void(Dialog*)> answer) {
    answers_.push_back([answer](QWidget* modal) {
      auto* dialog = dynamic_cast<Dialog*>(modal);
      if (dialog == nullptr) {
        ADD_FAILURE() << "unexpected dialog " << modal->windowTitle().toStdString();
        if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
        return;
      }
      answer(dialog);
    });
  }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    // A dialog whose answer still runs (it may have opened and closed a
    // dialog of its own meanwhile) is not answered twice.
    if (answering_.contains(modal)) return;
    if (answers_.empty()) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      unexpected_.append(modal->windowTitle() + (box ? ": " + box->text() : QString()));
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      return;
    }
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    // Answered from a timer of its own: a dialog that an answer opens in
    // turn is polled while that answer runs.
    answering_.append(modal);
    QTimer::singleShot(0, [this, modal, answer = std::move(answer)] {
      answer(modal);
      answering_.removeOne(modal);
    });
  }

  QTimer timer_;
  std::deque<std::function<void(QWidget*)>> answers_;
  QStringList unexpected_;
  QList<QWidget*> answering_;
};

inline void ClickOk(QMessageBox* box, QString* text, QString* detail) {
  *text = box->text();
  *detail = box->informativeText();
  box->button(QMessageBox::Ok)->click();
}
