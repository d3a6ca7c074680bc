#pragma once
// The guided setup's heading: the brand mark, "Step n of 7" and the step's title, above a bar
// showing how far the setup has come. The bar is drawn in the palette's colours and read by
// assistive technology as "Setup progress" with the step line as its value.

#include <QWidget>

#include "ui/setup/setup_navigation.h"

class QLabel;

namespace qm {

class PaletteLabel;

// A thin rounded bar filled to `value` out of `total`.
class SetupProgressBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 6;

  explicit SetupProgressBar(QWidget* parent = nullptr);

  void setProgress(int value, int total);
  int value() const { return value_; }
  int total() const { return total_; }
  // The filled share, 0 to 1.
  double fraction() const;

  QSize sizeHint() const override { return {200, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int value_ = 0;
  int total_ = 1;
};

class SetupStepHeader : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPadding = 24;
  static constexpr int kSpacing = 16;
  static constexpr int kTitleRowSpacing = 14;
  static constexpr int kTextSpacing = 4;
  static constexpr int kBrandSize = 48;
  static constexpr const char* kProgressLabel = "Setup progress";

  explicit SetupStepHeader(SetupStep step, QWidget* parent = nullptr);

  SetupStep step() const { return step_; }
  void setStep(SetupStep step);

  PaletteLabel* stepLine() const { return stepLine_; }
  PaletteLabel* title() const { return title_; }
  SetupProgressBar* progress() const { return progress_; }

 private:
  SetupStep step_;
  PaletteLabel* stepLine_;
  PaletteLabel* title_;
  SetupProgressBar* progress_;
};

}  // namespace qm
