#pragma once

#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;

// A pair of arrow buttons that step a whole number shown in an associated
// edit box. The changing handler runs before each step and cannot stop it;
// the step starts from the number in the edit box when it holds one within
// the range, else from the last position.
class TUpDown : public QWidget {
 public:
  using TChangingEvent = std::function<void()>;

  explicit TUpDown(QWidget* parent = nullptr);

  void SetRange(int min, int max);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetPosition(int position);

  // The edit box that shows the position.
  void SetAssociate(QLineEdit* associate);
  QLineEdit* Associate() const { return associate_; }

  const TChangingEvent& OnChanging() const { return onChanging_; }
  void SetOnChanging(TChangingEvent handler) { onChanging_ = std::move(handler); }

  // One step up (+1) or down (-1), as a click on an arrow does.
  void Step(int delta);

  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int Clamp(int value) const;
  void ShowPosition();

  QToolButton* up_;
  QToolButton* down_;
  QLineEdit* associate_ = nullptr;
  TChangingEvent onChanging_;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
};
