#pragma once
// Working hours in the General settings: a checkbox that limits blocking to working hours, the
// seven day chips (Monday first whatever the locale), the "From" and "To" times and a hint. The
// schedule lives in the central model; every change writes the whole schedule back at once, and
// the section follows the model's changes. With working hours off, the days, times and hint are
// dimmed to half opacity and cannot be changed. Main thread only.

#include <QAbstractButton>
#include <QString>
#include <QTime>
#include <QWidget>

#include <array>
#include <optional>
#include <string>

#include "base/calendar.h"
#include "base/date.h"
#include "policy/blocking_schedule.h"
#include "ui/controls/accessibility.h"

class QTimeEdit;

namespace qm {

class AppModel;
class CheckboxToggle;
class PaletteLabel;

// One day chip: a checkmark (clear while off) and the day's short name on a rounded tile, tinted
// with the accent while on. It flips its own value when clicked and presents itself to
// assistive technology as a checkbox labelled with the day's full name.
class WeekdayToggle : public QAbstractButton, public AccessibleToggle {
  Q_OBJECT

 public:
  static constexpr int kMinimumHeight = 30;
  static constexpr int kHorizontalPadding = 5;
  static constexpr int kSpacing = 4;
  static constexpr qreal kCornerRadius = 7;
  static constexpr int kLabelPixelSize = 13;
  static constexpr int kCheckmarkPixelSize = 9;

  WeekdayToggle(const QString& shortName, const QString& fullName, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  bool accessibilityChecked() const override { return isChecked(); }
  void accessibilityToggle() override { click(); }

 protected:
  bool hitButton(const QPoint& position) const override;
  void paintEvent(QPaintEvent* event) override;
};

class WorkingHoursSettingsSection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 12;
  static constexpr int kDaySpacing = 6;
  static constexpr int kTimeSpacing = 20;
  static constexpr int kFieldSpacing = 8;
  static constexpr qreal kDisabledOpacity = 0.5;

  // The first rule that holds: no day, equal times, an end before the start, else the local-time
  // hint.
  static QString hint(const BlockingSchedule& schedule);

  // A time field shows the minute count m as the moment m minutes after the start of the day, in
  // `calendar`, that holds 2001-01-31 00:00:00 UTC (30 days after the reference date): the same
  // day whatever today is, so today's daylight-saving time plays no part.
  static std::optional<Date> fieldDate(int minute, Calendar& calendar);
  // The wall-clock time `calendar` shows for that moment.
  static std::optional<QTime> fieldTime(int minute, Calendar& calendar);
  // A time chosen in a field is stored as hours × 60 + minutes.
  static int storedMinute(const QTime& time);
  // The fields' display format: the locale's short time format without seconds ("HH:mm:ss"
  // becomes "HH:mm", "h:mm:ss AP" becomes "h:mm AP"), since the fields hold hours and minutes.
  static QString fieldFormat(const QString& localeShortFormat);

  // The chips' short names and full names, Monday first.
  struct DayLabel {
    ScheduleWeekday day;
    QString shortName;
    QString fullName;
  };
  static std::array<DayLabel, 7> dayLabels(const Calendar& calendar);

  // `schedule` with `day` switched on or off.
  static BlockingSchedule withDay(BlockingSchedule schedule, ScheduleWeekday day, bool on);

  // Edits `model`'s schedule; the calendar of the user's locale and zone names the days and
  // places the times. `model` must outlive the section.
  explicit WorkingHoursSettingsSection(AppModel& model, QWidget* parent = nullptr);

  CheckboxToggle* enabledToggle() const { return enabled_; }
  // The days, times and hint, dimmed while working hours are off.
  QWidget* details() const { return details_; }
  const std::array<WeekdayToggle*, 7>& chips() const { return chips_; }
  QTimeEdit* fromField() const { return from_; }
  QTimeEdit* toField() const { return to_; }
  PaletteLabel* hintLabel() const { return hint_; }

 private:
  void redraw();
  void write(BlockingSchedule schedule);

  AppModel& model_;
  Calendar calendar_;
  CheckboxToggle* enabled_;
  QWidget* details_;
  std::array<WeekdayToggle*, 7> chips_{};
  QTimeEdit* from_;
  QTimeEdit* to_;
  PaletteLabel* hint_;
};

}  // namespace qm
