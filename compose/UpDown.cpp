/*
 * Both arrows run one path: take up a usable number from the edit box, add the step, clamp, and
 * write the result back. Text typed into the box reaches the stored position only at the next
 * step. Until then the two can differ.
 */
#include "compose/UpDown.h"

#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  for (QToolButton* button : {up_, down_}) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
  }
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
  setFocusPolicy(Qt::NoFocus);
}

void TUpDown::SetRange(int min, int max) {
  min_ = min;
  // std::clamp needs ordered bounds, so a max below min becomes min. The box is not rewritten
  // here.
  max_ = std::max(min, max);
  position_ = Clamp(position_);
}

void TUpDown::SetPosition(int position) {
  position_ = Clamp(position);
  ShowPosition();
}

void TUpDown::SetAssociate(QLineEdit* associate) {
  associate_ = associate;
  ShowPosition();
}

void TUpDown::Step(int delta) {
  if (onChanging_) onChanging_();
  if (associate_ != nullptr) {
    bool isNumber = false;
    const int shown = associate_->text().trimmed().toInt(&isNumber);
    // With range 0 to 100, a typed 40 steps up to 41; 250 or blank text steps from the last
    // position.
    if (isNumber && shown >= min_ && shown <= max_) position_ = shown;
  }
  SetPosition(position_ + delta);
}

int TUpDown::Clamp(int value) const {
  return std::clamp(value, min_, max_);
}

void TUpDown::ShowPosition() {
  if (associate_ != nullptr) associate_->setText(QString::number(position_));
}

void TUpDown::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int upperHeight = height() / 2;
  up_->setGeometry(0, 0, width(), upperHeight);
  // The lower arrow takes the odd pixel: height 21 splits into 10 and 11.
  down_->setGeometry(0, upperHeight, width(), height() - upperHeight);
}
