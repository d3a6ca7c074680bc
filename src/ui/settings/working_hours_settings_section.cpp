/*
 * Edits the model's blocking schedule with a checkbox, seven day chips and two time fields. A
 * user's change copies the model's current schedule, alters one part of it and goes through write,
 * which stores the whole and then calls redraw. redraw carries values the other way, from model to
 * controls, and also runs when the model reports a changed schedule and once at the end of the
 * constructor. The two directions must not feed each other: buttons write on clicked, which
 * setChecked does not emit, and the time fields are muted while redraw fills them.
 */
#include "ui/controls/rounded_text_field.h"
#include "ui/settings/working_hours_settings_section.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "policy/app_model.h"
#include "ui/controls/checkbox_toggle.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

// 2001-01-31 00:00:00 UTC: 30 days after the reference date 2001-01-01.
constexpr double kFieldDaySecondsSinceReferenceDate = 2'592'000;

QFont chipFont() { return systemFont(WeekdayToggle::kLabelPixelSize, QFont::DemiBold); }
// sizeHint and paintEvent both measure the checkmark with this font, so the reserved and the drawn
// widths agree.
QFont checkmarkFont() { return systemFont(WeekdayToggle::kCheckmarkPixelSize, QFont::Bold); }

}  // namespace

// --- Day chip ------------------------------------------------------------------------------------

WeekdayToggle::WeekdayToggle(const QString& shortName, const QString& fullName, QWidget* parent)
    : QAbstractButton(parent) {
  installAccessibilityInterfaces();
  setCheckable(true);
  setText(shortName);
  setAccessibleName(fullName);
  setFont(chipFont());
  setFocusPolicy(Qt::StrongFocus);
  // The seven chips share the row's width.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// Padding on both sides, the checkmark, the gap and the unshortened name. The horizontal policy is
// Ignored, so in a layout it is the height that counts: 30 pixels, or the text's height when a
// large font needs more.
QSize WeekdayToggle::sizeHint() const {
  qreal width = 2 * kHorizontalPadding + symbolSize(checkmarkFont()) + kSpacing +
                QFontMetricsF(font()).horizontalAdvance(text());
  return ceiledSize(QSizeF(width, std::max<qreal>(kMinimumHeight, QFontMetricsF(font()).height())));
}

// Just the two paddings, 10 pixels, because paintEvent shortens a name that does not fit. The
// height is not given up.
QSize WeekdayToggle::minimumSizeHint() const {
  return QSize(2 * kHorizontalPadding, sizeHint().height());
}

// Clicks count on the rounded tile alone, not in the cut-off corners. The half pixel tests a
// pixel's centre: pixel (0, 0) becomes (0.5, 0.5), about 9.2 from the corner circle's centre at
// (7, 7), which is more than the radius of 7, so it misses.
bool WeekdayToggle::hitButton(const QPoint& position) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  return shape.contains(QPointF(position) + QPointF(0.5, 0.5));
}

void WeekdayToggle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF tile(rect());
  const bool on = isChecked();
  QColor fill = Palette::surface();
  if (on) {
    fill = Palette::accent();
    // The tint replaces the surface colour instead of lying over it, so 84% of what is behind the
    // chip shows through.
    fill.setAlphaF(0.16f);
  }
  QPainterPath shape;
  shape.addRoundedRect(tile, kCornerRadius, kCornerRadius);
  painter.fillPath(shape, fill);
  painter.setPen(QPen(on ? Palette::link() : Palette::border(), 1));
  painter.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so the half-pixel inset keeps the 1-pixel line inside the tile.
  // The radius shrinks by the same amount, 7 to 6.5, to keep the corners parallel.
  painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5,
                          kCornerRadius - 0.5);

  // Checkmark and name centred together; the checkmark keeps its place while off, so the names
  // do not move when a day is switched.
  QFontMetricsF metrics(font());
  const qreal mark = symbolSize(checkmarkFont());
  // A chip 80 pixels wide leaves 66 less the checkmark for the name. In a very narrow chip this
  // turns negative, hence the floor of 0 before eliding.
  const qreal available = width() - 2 * kHorizontalPadding - mark - kSpacing;
  const QString shown = metrics.elidedText(text(), Qt::ElideRight, std::max<qreal>(available, 0));
  // Measures the shortened name, since that is what gets centred. When even that is too wide, the
  // left padding is kept and the excess runs off to the right.
  const qreal content = mark + kSpacing + metrics.horizontalAdvance(shown);
  const qreal left = std::max<qreal>(kHorizontalPadding, (width() - content) / 2);
  if (on) {
    drawSymbol(painter, QRectF(left, (height() - mark) / 2, mark, mark), "checkmark", QFont::Bold,
               QBrush(Palette::success()));
  }
  painter.setPen(Palette::primaryText());
  painter.setFont(font());
  // drawText places the baseline, so the ascent is added to the top of the vertically centred
  // line.
  painter.drawText(QPointF(left + mark + kSpacing, (height() - metrics.height()) / 2 + metrics.ascent()),
                   shown);
  if (hasFocus()) {
    // Drawn last so that it covers the border; an inset of 1 keeps the 2-pixel pen inside the
    // widget.
    painter.setPen(QPen(Palette::accent(), 2));
    painter.drawRoundedRect(tile.adjusted(1, 1, -1, -1), kCornerRadius - 1, kCornerRadius - 1);
  }
}

// --- Section -------------------------------------------------------------------------------------

QString WorkingHoursSettingsSection::hint(const BlockingSchedule& schedule) {
  // The order matters here: without a day the times have no effect, so that hint comes before
  // those about them. With days chosen, 1320 to 360 (22:00 to 06:00) is overnight, and 540 to 1020
  // (09:00 to 17:00) reaches the last hint.
  if (schedule.weekdays.empty()) return QStringLiteral("Select at least one day to allow blocking.");
  if (schedule.startMinute == schedule.endMinute) {
    return QStringLiteral("Matching times allow blocking all day on selected days.");
  }
  if (schedule.endMinute < schedule.startMinute) {
    return QStringLiteral("Overnight hours continue into the next day.");
  }
  return QStringLiteral("Applies on selected days in your computer’s local time.");
}

std::optional<Date> WorkingHoursSettingsSection::fieldDate(int minute, Calendar& calendar) {
  // The constant is midnight in UTC, not in the calendar's zone, so it is first moved to the start
  // of the local day. In a zone five hours behind UTC it falls at 19:00 on January 30, and the
  // fields then count from the start of January 30.
  auto midnight =
      calendar.startOfDay(Date::fromSecondsSinceReferenceDate(kFieldDaySecondsSinceReferenceDate));
  if (!midnight) return std::nullopt;
  return midnight->addingSeconds(minute * 60.0);
}

std::optional<QTime> WorkingHoursSettingsSection::fieldTime(int minute, Calendar& calendar) {
  auto date = fieldDate(minute, calendar);
  // Reads the moment back through the same calendar instead of dividing the input, and passes on a
  // failure of either step as no value. A result of 1050 gives 1050 / 60 = 17 and 1050 % 60 = 30,
  // so 17:30.
  auto shown = date ? calendar.minuteOfDay(*date) : std::nullopt;
  if (!shown) return std::nullopt;
  return QTime(*shown / 60, *shown % 60);
}

int WorkingHoursSettingsSection::storedMinute(const QTime& time) {
  // An invalid QTime reports -1 for both hour and minute, which would otherwise be stored as -61.
  if (!time.isValid()) return 0;
  return time.hour() * 60 + time.minute();
}

QString WorkingHoursSettingsSection::fieldFormat(const QString& localeShortFormat) {
  // Takes the separator before the seconds along with them, so "HH.mm.ss" becomes "HH.mm" with no
  // dangling dot. A space is not matched as a separator: "HH mm ss" leaves a trailing one, which
  // trimmed removes.
  static const QRegularExpression seconds(QStringLiteral("[:.]?s+"));
  QString format = localeShortFormat;
  format.remove(seconds);
  return format.trimmed();
}

std::array<WorkingHoursSettingsSection::DayLabel, 7> WorkingHoursSettingsSection::dayLabels(
    const Calendar& calendar) {
  const auto shortNames = calendar.weekdaySymbols(true);
  const auto fullNames = calendar.weekdaySymbols(false);
  std::array<DayLabel, 7> labels;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Position i follows allScheduleWeekdays, as chips_ and redraw do. Changing the order in one
    // place alone would make a chip show one day and switch another.
    ScheduleWeekday day = allScheduleWeekdays()[i];
    // The calendar's symbols start with Sunday, whose weekday number is 1.
    auto symbol = static_cast<std::size_t>(scheduleWeekdayRawValue(day) - 1);
    labels[i] = DayLabel{day, QString::fromStdString(shortNames[symbol]),
                         QString::fromStdString(fullNames[symbol])};
  }
  return labels;
}

// Works on its own copy, so the model's schedule stays as it was until write hands the result
// over.
BlockingSchedule WorkingHoursSettingsSection::withDay(BlockingSchedule schedule,
                                                      ScheduleWeekday day, bool on) {
  if (on) {
    schedule.weekdays.insert(day);
  } else {
    schedule.weekdays.erase(day);
  }
  return schedule;
}

WorkingHoursSettingsSection::WorkingHoursSettingsSection(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), calendar_(Calendar::current()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  enabled_ = new CheckboxToggle(QStringLiteral("Limit blocking to working hours"),
                                styleFont(TextStyle::headline), this);
  connect(enabled_, &QAbstractButton::clicked, this, [this](bool on) {
    // Read at the moment of the click, not kept from construction, so that changes made elsewhere
    // in the meantime are not overwritten.
    BlockingSchedule schedule = model_.blockingSchedule();
    schedule.isEnabled = on;
    write(schedule);
  });
  column->addWidget(enabled_, 0, Qt::AlignLeft);

  details_ = new QWidget(this);
  auto* detailColumn = new QVBoxLayout(details_);
  detailColumn->setContentsMargins(0, 0, 0, 0);
  detailColumn->setSpacing(kSpacing);
  column->addWidget(details_);

  auto* days = new QVBoxLayout;
  days->setSpacing(kDaySpacing);
  days->addWidget(new PaletteLabel(QStringLiteral("Days"), styleFont(TextStyle::subheadline),
                                   Palette::primaryText, details_));
  auto* chipRow = new QHBoxLayout;
  chipRow->setSpacing(kDaySpacing);
  const auto labels = dayLabels(calendar_);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto* chip = new WeekdayToggle(labels[i].shortName, labels[i].fullName, details_);
    // Copied out because labels ends with the constructor, while the click handler lives on.
    const ScheduleWeekday day = labels[i].day;
    connect(chip, &QAbstractButton::clicked, this,
            [this, day](bool on) { write(withDay(model_.blockingSchedule(), day, on)); });
    chipRow->addWidget(chip, 1, Qt::AlignVCenter);
    chips_[i] = chip;
  }
  days->addLayout(chipRow);
  detailColumn->addLayout(days);

  auto* times = new QHBoxLayout;
  times->setSpacing(kTimeSpacing);
  auto timeField = [this, times](const QString& title) {
    auto* field = new QHBoxLayout;
    field->setSpacing(kFieldSpacing);
    auto* label = new PaletteLabel(title, styleFont(TextStyle::body), Palette::primaryText, details_);
    // Raised a little to sit with the field's text; the field itself carries the name for
    // assistive technology.
    label->setContentsMargins(0, 0, 0, 2);
    setAccessibilityHidden(label);
    auto* edit = new RoundedTimeEdit(details_);
    edit->setDisplayFormat(fieldFormat(QLocale().timeFormat(QLocale::ShortFormat)));
    edit->setAccessibleName(title);
    field->addWidget(label, 0, Qt::AlignVCenter);
    field->addWidget(edit, 0, Qt::AlignVCenter);
    times->addLayout(field);
    return edit;
  };
  from_ = timeField(QStringLiteral("From"));
  to_ = timeField(QStringLiteral("To"));
  times->addStretch(1);
  // timeChanged also fires when code sets the time, unlike clicked, so redraw has to block it.
  connect(from_, &QTimeEdit::timeChanged, this, [this](const QTime& time) {
    BlockingSchedule schedule = model_.blockingSchedule();
    schedule.startMinute = storedMinute(time);
    write(schedule);
  });
  connect(to_, &QTimeEdit::timeChanged, this, [this](const QTime& time) {
    BlockingSchedule schedule = model_.blockingSchedule();
    schedule.endMinute = storedMinute(time);
    write(schedule);
  });
  detailColumn->addLayout(times);

  hint_ = new PaletteLabel(QString(), styleFont(TextStyle::caption), Palette::secondaryText,
                           details_);
  hint_->setWordWrap(true);
  detailColumn->addWidget(hint_);

  // redraw casts the details' graphics effect to this type without a check, so it must be in place
  // before the first redraw and must not be replaced by another kind.
  details_->setGraphicsEffect(new QGraphicsOpacityEffect(details_));
  connect(&model_, &AppModel::blockingScheduleChanged, this, &WorkingHoursSettingsSection::redraw);
  redraw();
}

void WorkingHoursSettingsSection::write(BlockingSchedule schedule) {
  model_.setBlockingSchedule(std::move(schedule));
  // An assignment of an equal schedule tells nobody, yet a chip may have flipped itself.
  redraw();
}

void WorkingHoursSettingsSection::redraw() {
  const BlockingSchedule& schedule = model_.blockingSchedule();
  enabled_->setChecked(schedule.isEnabled);
  // Disabling the container disables the chips and fields inside it. The checkbox sits outside, so
  // working hours can be switched on again.
  details_->setEnabled(schedule.isEnabled);
  static_cast<QGraphicsOpacityEffect*>(details_->graphicsEffect())
      ->setOpacity(schedule.isEnabled ? 1.0 : kDisabledOpacity);
  const auto& days = allScheduleWeekdays();
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    chips_[i]->setChecked(schedule.weekdays.contains(days[i]));
  }
  for (auto [edit, minute] : {std::pair{from_, schedule.startMinute}, std::pair{to_, schedule.endMinute}}) {
    // Showing the model's time is no edit of it.
    QSignalBlocker quiet(edit);
    // Without a time from the calendar the field shows 00:00. With the signal blocked this is
    // display only; otherwise the fallback would be stored over the real minute.
    edit->setTime(fieldTime(minute, calendar_).value_or(QTime(0, 0)));
  }
  hint_->setText(hint(schedule));
}

}  // namespace qm
