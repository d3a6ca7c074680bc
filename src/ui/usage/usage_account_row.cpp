/*
 * Turns one account's usage and a point in time into the texts and widgets of a card body. Static
 * functions decide what to show, and `redraw()` discards the old child widgets and builds new ones
 * from those answers, on construction, on a changed account and when its own timer fires. Each
 * pass ends in `scheduleRefresh()`, which arms at most one timer for the next reset, so the passes
 * form a chain. Meters and reset labels fix their texts for the `now` they are built with, so a
 * new time needs new widgets. Only the choice between long and short text is made later, from the
 * current width.
 */
#include "ui/usage/usage_account_row.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/calendar.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/date_text.h"
#include "ui/controls/locale_numbers.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

bool isToday(Date date, Date now) { return Calendar::current().isSameDay(date, now); }

QString dateText(Date date, std::u16string_view skeleton) {
  return QString::fromStdString(skeletonDateText(date, skeleton));
}

QFont captionFont(QFont::Weight weight = QFont::Normal) {
  return styleFont(TextStyle::caption, weight);
}

}  // namespace

// --- Account row ---------------------------------------------------------------------------------

std::optional<QString> UsageAccountRow::statusLine(const ProviderUsageAccount& account,
                                                   bool showsSampleTime, Date now) {
  // A desktop snapshot wins over the other cases, even when the quota is unavailable, because
  // `displayedWindows()` then draws the snapshot's windows too.
  if (account.desktopUsage) {
    return QStringLiteral("Claude Desktop · Last saved ") +
           timestampText(account.desktopUsage->observedAt, now);
  }
  // An unavailable quota is reported only when there is nothing to draw. With windows still
  // present, the sample time below is the candidate instead.
  if (account.quotaUnavailable && account.windows.empty()) {
    return QStringLiteral("Usage temporarily unavailable");
  }
  if (showsSampleTime && !account.windows.empty()) {
    return QStringLiteral("Updated ") + timestampText(account.sampledAt, now);
  }
  return std::nullopt;
}

// Works on a copy, so the account keeps its real reset times for `refreshDates()`,
// `limitShowsReset()` and the comparison in `setAccount()`.
std::vector<ProviderUsageWindow> UsageAccountRow::displayedWindows(
    const ProviderUsageAccount& account, Date at) {
  if (account.desktopUsage) return account.desktopUsage->windows;
  std::vector<ProviderUsageWindow> windows = account.windows;
  if (account.usesSavedClaudeUsage) {
    // A saved reading is not read again when its window resets: the window is empty from then on.
    for (ProviderUsageWindow& window : windows) {
      // Inclusive, as the counterpart of the strict `>` in `refreshDates()`: a window resetting
      // exactly at `at` is drawn empty now and needs no further redraw. The id and duration
      // survive, so the meter keeps its name.
      if (window.resetsAt && *window.resetsAt <= at) {
        window = ProviderUsageWindow{window.id, window.durationMinutes, 0, std::nullopt};
      }
    }
  }
  return windows;
}

// Two windows that reset together put the same date in the list twice. That costs no extra redraw,
// since `scheduleRefresh()` takes the first later date and by the time it has come both windows
// count as reset.
std::vector<Date> UsageAccountRow::refreshDates(const ProviderUsageAccount& account, Date now) {
  std::vector<Date> dates{now};
  if (!account.usesSavedClaudeUsage) return dates;
  std::vector<Date> resets;
  for (const ProviderUsageWindow& window : account.windows) {
    if (window.resetsAt && *window.resetsAt > now) resets.push_back(*window.resetsAt);
  }
  std::sort(resets.begin(), resets.end());
  dates.insert(dates.end(), resets.begin(), resets.end());
  return dates;
}

QString UsageAccountRow::timestampText(Date date, Date now) {
  return dateText(date, isToday(date, now) ? u"jmm" : u"MMMdjmm");
}

// Compares exact times, so a window resetting even a second apart does not count as a match. A
// window without a reset time never matches, because `exhaustedUntil` is known to be set here. On
// a match the block leaves the time out, as the meter already gives it.
bool UsageAccountRow::limitShowsReset(const ProviderUsageAccount& account) {
  if (!account.exhaustedUntil) return false;
  return std::none_of(account.windows.begin(), account.windows.end(), [&](const auto& window) {
    return window.resetsAt == account.exhaustedUntil;
  });
}

UsageAccountRow::UsageAccountRow(const ProviderUsageAccount& account, bool showsSampleTime,
                                 const Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      account_(account),
      showsSampleTime_(showsSampleTime),
      clock_(clock),
      scheduler_(scheduler) {
  // The layout has to be in place before `redraw()`, which fetches it through `layout()` and adds
  // to it.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  redraw();
}

// The pending callback captures `this`, so it must not outlive the row.
UsageAccountRow::~UsageAccountRow() {
  if (refreshTimer_) scheduler_.cancel(*refreshTimer_);
}

// Equal input keeps the widgets and the pending timer as they are. To bring in a later time for
// the same account, call `redraw()`.
void UsageAccountRow::setAccount(const ProviderUsageAccount& account, bool showsSampleTime) {
  if (account == account_ && showsSampleTime == showsSampleTime_) return;
  account_ = account;
  showsSampleTime_ = showsSampleTime;
  redraw();
}

// Deleting a part also takes it out of the layout. `limitReset_` is a child of `limitBlock_` and
// the meters are children of `meterRow_`, so they go with their parents and only their pointers
// are reset here. Pointers obtained earlier from the accessors are invalid afterwards.
void UsageAccountRow::clear() {
  for (QWidget* part : {static_cast<QWidget*>(statusLabel_), limitBlock_, meterRow_}) {
    delete part;
  }
  statusLabel_ = nullptr;
  limitBlock_ = nullptr;
  limitReset_ = nullptr;
  meterRow_ = nullptr;
  meters_.clear();
}

void UsageAccountRow::redraw() {
  // Read once for the whole pass. With a second reading for the timer, a reset falling between the
  // two would be drawn as still ahead and then skipped as past, and the window would never be
  // emptied by the timer.
  const Date now = clock_.now();
  clear();
  auto* column = static_cast<QVBoxLayout*>(layout());

  if (auto line = statusLine(account_, showsSampleTime_, now)) {
    statusLabel_ = new PaletteLabel(*line, captionFont(), Palette::secondaryText, this);
    statusLabel_->setElideMode(Qt::ElideRight);
    column->addWidget(statusLabel_);
  }

  if (account_.exhaustedUntil) {
    limitBlock_ = new QWidget(this);
    auto* block = new QVBoxLayout(limitBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(3);
    QFont font = captionFont(QFont::Medium);
    QString title = QStringLiteral("Limit reached");
    block->addWidget(new SymbolTextView(SymbolTextLayout{QStringLiteral("clock"), font, 0, title,
                                                         font, 6, false},
                                        Palette::warning, limitBlock_),
                     0, Qt::AlignLeft);
    // The block's accessible name repeats what its children draw, so that it reads as a whole:
    // "Limit reached", followed by the reset text when the block has one.
    QString name = title;
    if (limitShowsReset(account_)) {
      limitReset_ = new UsageResetLabel(*account_.exhaustedUntil, now, limitBlock_);
      block->addWidget(limitReset_);
      name += QStringLiteral(", ") + UsageResetLabel::longText(*account_.exhaustedUntil, now);
    }
    setAccessibleElement(limitBlock_, QAccessible::StaticText);
    limitBlock_->setAccessibleName(name);
    column->addWidget(limitBlock_);
  }

  // Created even without windows; `meters_` is then empty.
  meterRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(meterRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kMeterSpacing);
  for (const ProviderUsageWindow& window : displayedWindows(account_, now)) {
    auto* meter = new UsageWindowMeter(window, now, meterRow_);
    meters_.push_back(meter);
    // Equal stretch gives the meters equal shares of the width. Top alignment keeps names and bars
    // level when one meter has no reset line and is therefore shorter.
    row->addWidget(meter, 1, Qt::AlignTop);
  }
  column->addWidget(meterRow_);

  scheduleRefresh(now);
}

// Arms only the nearest reset. With resets 10 and 60 minutes ahead, the timer waits 600 seconds,
// and the redraw it causes arms the next one for the remaining 50 minutes. An earlier timer is
// cancelled first, because `setAccount()` or an outside `redraw()` can arrive while it is pending.
void UsageAccountRow::scheduleRefresh(Date now) {
  if (refreshTimer_) scheduler_.cancel(*refreshTimer_);
  refreshTimer_.reset();
  nextRefresh_.reset();
  for (Date date : refreshDates(account_, now)) {
    // Skips the leading `now` of the list, which this pass has just drawn.
    if (date <= now) continue;
    nextRefresh_ = date;
    // A timer that fires a little early finds the same reset still ahead and waits again.
    refreshTimer_ = scheduler_.postAfter(date.secondsSince(now), [this] {
      // This timer has already fired, so its id is dropped before `redraw()` gets to the cancel in
      // `scheduleRefresh()`.
      refreshTimer_.reset();
      redraw();
    });
    break;
  }
}

// --- Window meter --------------------------------------------------------------------------------

int UsageWindowMeter::wholePercent(double usedPercent) {
  // NaN would pass through the clamp, and converting it, or a value beyond the range of `int`, is
  // undefined behaviour. Non-finite shares therefore become 0 and the rest are held within a
  // million either way. Shares above 100 are kept: 150.7 gives 150.
  if (!std::isfinite(usedPercent)) return 0;
  return static_cast<int>(std::trunc(std::clamp(usedPercent, -1e6, 1e6)));
}

// Judging by the whole percent makes the colour change together with the number shown: 89.9 reads
// as 89 and is still a warning, and 74.9 reads as 74 and is still a success.
DynamicColor UsageWindowMeter::levelColor(double usedPercent) {
  int percent = wholePercent(usedPercent);
  if (percent >= 90) return Palette::danger;
  if (percent < 75) return Palette::success;
  return Palette::warning;
}

QString UsageWindowMeter::title(std::optional<std::int64_t> durationMinutes) {
  if (!durationMinutes || *durationMinutes <= 0) return QStringLiteral("Usage limit");
  // The named durations come before the division by 60, which would otherwise turn 10080 minutes
  // into "168-hour limit". Of the rest, 120 gives "2-hour limit" and 90, not a whole number of
  // hours, "90-minute limit".
  switch (*durationMinutes) {
    case 10080: return QStringLiteral("Weekly limit");
    case 1440: return QStringLiteral("Daily limit");
    case 300: return QStringLiteral("5-hour limit");
    default: break;
  }
  if (*durationMinutes % 60 == 0) {
    return QString::number(*durationMinutes / 60) + QStringLiteral("-hour limit");
  }
  return QString::number(*durationMinutes) + QStringLiteral("-minute limit");
}

QString UsageWindowMeter::shortTitle(std::optional<std::int64_t> durationMinutes) {
  if (durationMinutes) {
    switch (*durationMinutes) {
      case 10080: return QStringLiteral("Weekly");
      case 1440: return QStringLiteral("Daily");
      case 300: return QStringLiteral("5h");
      default: break;
    }
  }
  // Other durations have no shorter name, so the header can only elide the full title.
  return title(durationMinutes);
}

QString UsageWindowMeter::percentText(int wholePercent) { return wholePercentText(wholePercent); }

// The name and the share on one baseline: the long variant where it fits, else the short one.
class UsageWindowMeter::Header final : public QWidget {
 public:
  Header(const ProviderUsageWindow& window, QWidget* parent)
      : QWidget(parent),
        title_(UsageWindowMeter::title(window.durationMinutes)),
        shortTitle_(UsageWindowMeter::shortTitle(window.durationMinutes)),
        percent_(percentText(wholePercent(window.usedPercent))),
        color_(levelColor(window.usedPercent)),
        titleFont_(captionFont()),
        percentFont_(captionFont(QFont::DemiBold)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  QString longPercent() const { return percent_ + QStringLiteral(" used"); }
  // Name and percentage switch together. If the long forms and the gap need 146 pixels, a width of
  // 145 shortens both. Nothing is stored, so the answer follows each resize.
  bool isShort() const { return width() < longWidth(); }
  QString shownTitle() const {
    if (!isShort()) return title_;
    // The percentage keeps its full width and the name gets what remains. The lower bound of 0
    // covers a header narrower than the percentage and the gap.
    return QFontMetricsF(titleFont_).elidedText(
        shortTitle_, Qt::ElideRight,
        std::max<qreal>(0, width() - kHeaderSpacing - tabularTextWidth(percent_, percentFont_)));
  }
  QString shownPercent() const { return isShort() ? percent_ : longPercent(); }

  QSize sizeHint() const override { return QSize(longWidth(), lineHeight()); }
  // Only the bare percentage is reserved, so a layout may squeeze the name away but not the
  // number.
  QSize minimumSizeHint() const override {
    return QSize(static_cast<int>(std::ceil(tabularTextWidth(percent_, percentFont_))),
                 lineHeight());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The two weights can differ in ascent; the larger one serves as the baseline for both.
    qreal baseline = std::max(QFontMetricsF(titleFont_).ascent(),
                              QFontMetricsF(percentFont_).ascent());
    QString percent = shownPercent();
    painter.setPen(Palette::secondaryText());
    painter.setFont(titleFont_);
    painter.drawText(QPointF(0, baseline), shownTitle());
    painter.setPen(color_());
    drawTabularText(painter, QPointF(width() - tabularTextWidth(percent, percentFont_), baseline),
                    percent, percentFont_);
  }

 private:
  int longWidth() const {
    return static_cast<int>(std::ceil(QFontMetricsF(titleFont_).horizontalAdvance(title_) +
                                      kHeaderSpacing +
                                      tabularTextWidth(longPercent(), percentFont_)));
  }
  int lineHeight() const {
    return static_cast<int>(std::ceil(
        std::max(QFontMetricsF(titleFont_).height(), QFontMetricsF(percentFont_).height())));
  }

  QString title_;
  QString shortTitle_;
  QString percent_;
  DynamicColor color_;
  QFont titleFont_;
  QFont percentFont_;
};

// A capsule in the border colour, filled from the leading edge by the used share.
class UsageWindowMeter::Bar final : public QWidget {
 public:
  // `barFraction()` is not limited itself: a share of 120 % arrives as 1.2 and fills the bar
  // exactly, and a negative one leaves it empty.
  Bar(double fraction, DynamicColor color, QWidget* parent)
      : QWidget(parent), fraction_(std::clamp(fraction, 0.0, 1.0)), color_(color) {
    setFixedHeight(kBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The meter's accessible name already states the share.
    setAccessibilityHidden(this);
  }

  QSize sizeHint() const override { return QSize(0, kBarHeight); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    auto capsule = [&](qreal width, const QColor& color) {
      if (width <= 0) return;
      // A fill narrower than the bar's height takes its radius from its width: 2 pixels wide gives
      // a radius of 1.
      qreal radius = std::min(width, qreal(height())) / 2;
      QPainterPath path;
      path.addRoundedRect(QRectF(0, 0, width, height()), radius, radius);
      painter.fillPath(path, color);
    };
    // The track goes first, since the fill is painted over its leading part.
    capsule(width(), Palette::border());
    capsule(width() * fraction_, color_());
  }

 private:
  double fraction_;
  DynamicColor color_;
};

UsageWindowMeter::UsageWindowMeter(const ProviderUsageWindow& window, Date now, QWidget* parent)
    : QWidget(parent), window_(window) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  header_ = new Header(window_, this);
  column->addWidget(header_);
  column->addWidget(new Bar(barFraction(), levelColor(window_.usedPercent), this));
  // Uses the long texts whatever the header has room for, so assistive technology hears the full
  // name and "used" even while the short form is drawn.
  QString name = title(window_.durationMinutes) + QStringLiteral(", ") + header_->longPercent();
  if (window_.resetsAt) {
    resetLabel_ = new UsageResetLabel(*window_.resetsAt, now, this);
    column->addWidget(resetLabel_);
    name += QStringLiteral(", ") + UsageResetLabel::longText(*window_.resetsAt, now);
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleElement(this, QAccessible::StaticText);
  setAccessibleName(name);
}

bool UsageWindowMeter::usesShortHeader() const { return header_->isShort(); }
QString UsageWindowMeter::shownTitle() const { return header_->shownTitle(); }
QString UsageWindowMeter::shownPercent() const { return header_->shownPercent(); }

// --- Reset label ---------------------------------------------------------------------------------

QString UsageResetLabel::resetText(Date reset, Date now) {
  return dateText(reset, isToday(reset, now) ? u"jmm" : u"EEEjmm");
}

QString UsageResetLabel::longText(Date reset, Date now) {
  return QStringLiteral("Resets ") + resetText(reset, now);
}

// Both variants are made here and not changed later. Setting the widget's own font lets the size
// hints, the fitting test and the painting all measure with `font()`.
UsageResetLabel::UsageResetLabel(Date reset, Date now, QWidget* parent)
    : QWidget(parent), reset_(reset), long_(longText(reset, now)), short_(resetText(reset, now)) {
  setFont(systemFont(kFontPixelSize));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleElement(this, QAccessible::StaticText);
  setAccessibleName(long_);
}

// Falls back from the long text to the time alone, and elides that only if it does not fit either.
QString UsageResetLabel::shownText() const {
  QFontMetricsF metrics(font());
  if (metrics.horizontalAdvance(long_) <= width()) return long_;
  return metrics.elidedText(short_, Qt::ElideRight, width());
}

QSize UsageResetLabel::sizeHint() const {
  QFontMetricsF metrics(font());
  // Rounded up so that the long text fits at its own hint: a text 61.3 pixels wide asks for 62,
  // whereas 61 would make `shownText()` drop to the short one.
  return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(long_))),
               static_cast<int>(std::ceil(metrics.height())));
}

QSize UsageResetLabel::minimumSizeHint() const {
  QFontMetricsF metrics(font());
  return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(short_))),
               static_cast<int>(std::ceil(metrics.height())));
}

void UsageResetLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Palette::secondaryText());
  painter.setFont(font());
  // `drawText()` takes the baseline, so the ascent puts the top of the text at the widget's top
  // edge.
  painter.drawText(QPointF(0, QFontMetricsF(font()).ascent()), shownText());
}

}  // namespace qm
