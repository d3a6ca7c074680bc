#pragma once
// The body of a usage card: for one account, a status line (when its numbers were read, or that
// they cannot be read), a "Limit reached" block with the time the account can be used again, and
// one meter per usage window with its name, the share used, a coloured bar and the reset time.
//
// Every decision is a static function of the account and the time, so tests ask them without a
// window; the widgets lay out what they return. Texts follow the user's locale and time zone.
// Main thread only.

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "base/date.h"
#include "platform/scheduler.h"
#include "sessions/usage_model.h"
#include "ui/controls/palette.h"

namespace qm {

class PaletteLabel;
class UsageResetLabel;
class UsageWindowMeter;

class UsageAccountRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 8;
  static constexpr int kMeterSpacing = 14;

  // "Claude Desktop · Last saved <time>" for a desktop snapshot; "Usage temporarily unavailable"
  // for an unreadable quota without windows; "Updated <time>" when the sample time may be shown
  // and there are windows; else none.
  static std::optional<QString> statusLine(const ProviderUsageAccount& account,
                                           bool showsSampleTime, Date now);
  // The windows drawn at `at`: the desktop snapshot's; for a saved Claude reading the account's
  // windows with every one whose reset has come shown at 0 % without a reset time; else the
  // account's windows.
  static std::vector<ProviderUsageWindow> displayedWindows(const ProviderUsageAccount& account,
                                                           Date at);
  // When the row redraws on its own: `now`, then, for a saved Claude reading only, every later
  // reset time of its windows in ascending order.
  static std::vector<Date> refreshDates(const ProviderUsageAccount& account, Date now);
  // The hour and minute, with the abbreviated month and day when `date` is not on today's date.
  static QString timestampText(Date date, Date now);
  // Whether the limit block shows a reset time of its own: no window resets exactly when the
  // account becomes usable again.
  static bool limitShowsReset(const ProviderUsageAccount& account);

  // `clock` and `scheduler` (the main thread's) must outlive the row.
  UsageAccountRow(const ProviderUsageAccount& account, bool showsSampleTime, const Clock& clock,
                  Scheduler& scheduler, QWidget* parent = nullptr);
  ~UsageAccountRow() override;

  const ProviderUsageAccount& account() const { return account_; }
  bool showsSampleTime() const { return showsSampleTime_; }
  // Draws the account anew when it or the flag differ from what is shown.
  void setAccount(const ProviderUsageAccount& account, bool showsSampleTime);
  // Draws the account at the clock's current time.
  void redraw();

  // What is shown, for tests: null or empty when left out.
  PaletteLabel* statusLabel() const { return statusLabel_; }
  QWidget* limitBlock() const { return limitBlock_; }
  UsageResetLabel* limitResetLabel() const { return limitReset_; }
  const std::vector<UsageWindowMeter*>& meters() const { return meters_; }
  // The next redraw of its own, or absent.
  std::optional<Date> nextRefresh() const { return nextRefresh_; }

 private:
  void clear();
  void scheduleRefresh(Date now);

  ProviderUsageAccount account_;
  bool showsSampleTime_;
  const Clock& clock_;
  Scheduler& scheduler_;
  PaletteLabel* statusLabel_ = nullptr;
  QWidget* limitBlock_ = nullptr;
  UsageResetLabel* limitReset_ = nullptr;
  QWidget* meterRow_ = nullptr;
  std::vector<UsageWindowMeter*> meters_;
  std::optional<TimerId> refreshTimer_;
  std::optional<Date> nextRefresh_;
};

// One window: its name and the share used on one line, a bar, and the reset time. Read by
// assistive technology as one element.
class UsageWindowMeter : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 4;
  static constexpr int kHeaderSpacing = 6;
  static constexpr int kBarHeight = 4;

  // The used share truncated toward zero (89.9 gives 89).
  static int wholePercent(double usedPercent);
  // Danger from 90 %, warning from 75 % to 89 %, success below, by the whole percent.
  static DynamicColor levelColor(double usedPercent);
  // "Weekly limit", "Daily limit", "5-hour limit", "<n>-hour limit", "<n>-minute limit", and
  // "Usage limit" for an unknown, zero or negative duration.
  static QString title(std::optional<std::int64_t> durationMinutes);
  // "Weekly", "Daily", "5h"; else the same as the title.
  static QString shortTitle(std::optional<std::int64_t> durationMinutes);
  // The whole percent in the locale's percent format ("42%" in English).
  static QString percentText(int wholePercent);

  UsageWindowMeter(const ProviderUsageWindow& window, Date now, QWidget* parent = nullptr);

  const ProviderUsageWindow& window() const { return window_; }
  // Whether the header shows the short name and the bare percentage (too narrow for the long).
  bool usesShortHeader() const;
  // The name and the percentage as shown now.
  QString shownTitle() const;
  QString shownPercent() const;
  // The bar's filled share, 0 … 1 (the exact used share, not the whole percent).
  double barFraction() const { return window_.usedPercent / 100.0; }
  UsageResetLabel* resetLabel() const { return resetLabel_; }

 private:
  class Header;
  class Bar;

  ProviderUsageWindow window_;
  Header* header_ = nullptr;
  UsageResetLabel* resetLabel_ = nullptr;
};

// "Resets <time>", or the time alone where the whole text does not fit.
class UsageResetLabel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFontPixelSize = 11;

  // The hour and minute, with the abbreviated weekday when `reset` is not on today's date.
  static QString resetText(Date reset, Date now);
  // "Resets " followed by the reset time.
  static QString longText(Date reset, Date now);

  UsageResetLabel(Date reset, Date now, QWidget* parent = nullptr);

  Date reset() const { return reset_; }
  // The text drawn at the current width.
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Date reset_;
  QString long_;
  QString short_;
};

}  // namespace qm
