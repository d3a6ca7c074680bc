/*
 * Turns a group's session list into a header and a stack of reused rows, with the expanded flag
 * read from the user defaults whenever it is needed rather than held in the widget. `setSessions`
 * works out how many sessions are visible, matches them to existing rows by id and hands the
 * ordered rows to `RowsBlock`, which measures and places them. `setExpanded` stores the flag and
 * emits `expansionChanged`; the rows follow when the owner answers with another `setSessions`.
 * `entries_`, `order_` and the block hold the same row pointers, so the block gets its new list
 * before dropped rows are deleted.
 */
#include "ui/overview/session_section.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/user_defaults.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/keyboard_activation.h"
#include "ui/controls/locale_numbers.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/section_caption.h"
#include "ui/controls/text_styles.h"
#include "ui/overview/session_group_expansion_button.h"
#include "ui/tray/tray_layout.h"

namespace qm {

std::string overviewExpansionKey(SessionGroup group) {
  return "overview." + std::string(toString(group)) + "Expanded";
}

std::optional<std::string> sessionExpansionKey(SessionSectionForm form, SessionGroup group) {
  if (form == SessionSectionForm::overview) return overviewExpansionKey(group);
  if (std::optional<const char*> key = tray_layout::expansionKey(group)) return std::string(*key);
  return std::nullopt;
}

bool storedExpansion(const UserDefaults& defaults, SessionSectionForm form, SessionGroup group) {
  std::optional<std::string> key = sessionExpansionKey(form, group);
  return key && defaults.boolValue(*key).value_or(false);
}

// Never more than `sessionCount`, so callers may index the session list up to the result. Five
// sessions in a collapsed group give 2, one session gives 1, and five in an expanded group give 5.
std::size_t visibleSessionCount(SessionGroup group, std::size_t sessionCount, bool isExpanded) {
  if (group == SessionGroup::needsInput || isExpanded) return sessionCount;
  return std::min(sessionCount, SessionSection::kCollapsedRows);
}

// Takes no expanded flag on purpose of the count alone: an expanded group of five keeps its button
// and can be collapsed again, while a group that shrinks to two loses it though its stored flag
// stays.
bool showsExpansionButton(SessionGroup group, std::size_t sessionCount) {
  return group != SessionGroup::needsInput && sessionCount > SessionSection::kCollapsedRows;
}

// The rows, each with a divider under it (the last included); for Needs Input padded, tinted and
// marked with a bar at its leading edge. The block places its rows itself instead of through a
// layout: a row that changes without changing its height (most changes) then moves nothing
// else, and a row's height is asked again only after it changed, so a page of hundreds of rows
// is not laid out anew at every delivery.
class SessionSection::RowsBlock : public QWidget {
 public:
  RowsBlock(bool highlighted, QWidget* parent)
      : QWidget(parent),
        highlighted_(highlighted),
        padding_(highlighted ? kNeedsInputPadding : 0) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  int padding() const { return padding_; }

  // The block borrows the rows; the section deletes them. Rows made after the block is on screen
  // start hidden in Qt, hence the explicit `show`.
  void setRows(std::vector<SessionRow*> rows) {
    rows_ = std::move(rows);
    for (SessionRow* row : rows_) row->show();
    rowsChanged();
  }

  bool hasHeightForWidth() const override { return true; }
  // Sums the row heights plus 1 px for the divider under each, and remembers the result for the
  // last width asked. Rows of 60 and 50 px give 61 + 51 = 112. `place` must use the same
  // arithmetic, or the rows would not fill the block exactly.
  int heightForWidth(int width) const override {
    if (width != cachedWidth_) {
      cachedWidth_ = width;
      cachedHeight_ = 0;
      for (SessionRow* row : rows_) cachedHeight_ += row->heightForWidth(rowWidth(width)) + 1;
    }
    return cachedHeight_;
  }
  QSize sizeHint() const override {
    int width = 0;
    for (SessionRow* row : rows_) width = std::max(width, row->sizeHint().width());
    width += 2 * padding_;
    // Wrapped text makes the height depend on the width, so the block's current width is used when
    // it has one, and the widest row's hint otherwise.
    return QSize(width, heightForWidth(this->width() > 0 ? this->width() : width));
  }
  QSize minimumSizeHint() const override {
    int width = 0;
    for (SessionRow* row : rows_) width = std::max(width, row->minimumSizeHint().width());
    return QSize(width + 2 * padding_, 0);
  }

 protected:
  // The block has no layout of its own, so Qt delivers a child row's `updateGeometry` here as a
  // `LayoutRequest`.
  bool event(QEvent* event) override {
    // A row asks to be laid out again: only a new height moves the rows below it and the page.
    if (event->type() == QEvent::LayoutRequest) rowsChanged();
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent*) override { place(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (highlighted_) {
      painter.fillRect(rect(), withOpacity(Palette::warning(), kNeedsInputTintOpacity));
      painter.fillRect(QRect(0, 0, kNeedsInputBarWidth, height()), Palette::warning());
    }
    QColor divider = Palette::border();
    for (SessionRow* row : rows_) {
      // `QRect::bottom()` is the last pixel row inside the rectangle, so + 1 is the line that
      // `place` leaves free under the row.
      painter.fillRect(QRect(padding_, row->geometry().bottom() + 1, width() - 2 * padding_, 1),
                       divider);
    }
  }

 private:
  // Clamped at 0 so that a block narrower than its two paddings gives no negative width: 20 px
  // with 16 px padding would be -12.
  int rowWidth(int width) const { return std::max(0, width - 2 * padding_); }

  // Setting the cached width to -1, which no real width equals, forces a new measurement. The
  // parent layout is told when the total differs from the last one or from the height the block
  // now has. `place` runs either way, because one row may grow by as much as another shrinks,
  // which moves rows under an unchanged total.
  void rowsChanged() {
    int before = cachedHeight_;
    cachedWidth_ = -1;
    int after = heightForWidth(width());
    if (after != before || height() != after) updateGeometry();
    place();
  }

  // With rows of 60 and 50 px the first sits at y 0 with its divider at 60, the second at 61 with
  // its divider at 111. A row already in its frame is not touched. The divider lies outside the
  // row, so its line is repainted separately when the frame changes.
  void place() {
    int y = 0;
    int width = rowWidth(this->width());
    for (SessionRow* row : rows_) {
      int height = row->heightForWidth(width);
      QRect frame(padding_, y, width, height);
      if (row->geometry() != frame) {
        row->setGeometry(frame);
        update(QRect(0, frame.bottom() + 1, this->width(), 1));
      }
      y += height + 1;
    }
  }

  bool highlighted_;
  int padding_;
  std::vector<SessionRow*> rows_;
  mutable int cachedWidth_ = -1;
  mutable int cachedHeight_ = 0;
};

// `services_` keeps references to the defaults and the launcher, so both must outlive the section.
// The header starts with a count of 0 and no rows until the first `setSessions`.
SessionSection::SessionSection(SessionGroup group, Services services, SessionSectionForm form,
                               QWidget* parent)
    : QWidget(parent), group_(group), services_(std::move(services)), form_(form) {
  const bool compact = form == SessionSectionForm::tray;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(compact ? 0 : kSpacing);

  header_ = new QWidget(this);
  if (compact) {
    header_->setFixedHeight(kCompactHeaderHeight);
  } else {
    header_->setMinimumHeight(kHeaderMinimumHeight);
  }
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(compact ? kCompactHeaderSpacing : kHeaderSpacing);
  if (compact) {
    // The whole caption line takes the group's colour.
    const DynamicColor color = tray_layout::captionColor(group);
    caption_ =
        new PaletteLabel(tray_layout::caption(group),
                         systemFont(kCompactCaptionPixelSize, QFont::DemiBold), color, header_);
    count_ = new PaletteLabel(integerText(0),
                              systemFont(kCompactCountPixelSize, QFont::Normal, true), color,
                              header_);
  } else {
    caption_ = new SectionCaption(sessionGroupTitle(group), header_);
    count_ = new PaletteLabel(integerText(0), styleFont(TextStyle::caption),
                              Palette::secondaryText, header_);
  }
  setAccessibleElement(caption_, QAccessible::Heading);
  caption_->setAccessibleName(caption_->text());
  headerRow->addWidget(caption_, 0, Qt::AlignVCenter);
  headerRow->addWidget(count_, 0, Qt::AlignVCenter);
  headerRow->addStretch(1);
  if (group != SessionGroup::needsInput) {
    // `isExpanded` reads `services_`, `form_` and `group_`, which the initializer list has already
    // set.
    expansionButton_ = new SessionGroupExpansionButton(group, isExpanded(), header_);
    if (compact) expansionButton_->setForeground(tray_layout::captionColor(group));
    activateWithReturn(expansionButton_);
    // Hidden until `setSessions` knows whether the group is long enough to need it.
    expansionButton_->hide();
    headerRow->addWidget(expansionButton_, 0, Qt::AlignVCenter);
    connect(expansionButton_, &SessionGroupExpansionButton::expandedChanged, this,
            &SessionSection::setExpanded);
  }
  column->addWidget(header_);

  // The tray lists Needs Input first instead of tinting it.
  bool highlighted = !compact && group == SessionGroup::needsInput;
  rowsBlock_ = new RowsBlock(highlighted, this);
  // A hidden widget takes neither height nor spacing in the column, so an empty group is just its
  // header.
  rowsBlock_->hide();
  column->addWidget(rowsBlock_);
}

bool SessionSection::isExpanded() const {
  return storedExpansion(services_.defaults, form_, group_);
}

void SessionSection::setExpanded(bool expanded) {
  // Needs Input has no button, so its key is never written.
  if (group_ == SessionGroup::needsInput) return;
  std::optional<std::string> key = sessionExpansionKey(form_, group_);
  if (!key) return;
  // The flag is stored before the signal goes out, because an owner that calls `setSessions` in
  // response reads it back from the defaults.
  services_.defaults.set(*key, expanded);
  if (expansionButton_) expansionButton_->setExpanded(expanded);
  emit expansionChanged();
}

QWidget* SessionSection::rowsBlock() const { return rowsBlock_; }

int SessionSection::rowsPadding() const { return rowsBlock_->padding(); }

SessionRow* SessionSection::row(const std::string& sessionID) const {
  auto found = entries_.find(sessionID);
  return found == entries_.end() ? nullptr : found->second;
}

void SessionSection::setSessions(
    const std::vector<AgentSession>& sessions,
    const std::function<SessionRowInputs(const AgentSession&)>& rowInputs) {
  sessionCount_ = sessions.size();
  // Counts the whole group, not the rows shown: a collapsed group of five reads 5 above two rows.
  count_->setText(integerText(static_cast<std::int64_t>(sessionCount_)));
  bool expanded = isExpanded();
  if (expansionButton_) {
    expansionButton_->setVisible(showsExpansionButton(group_, sessionCount_));
    // The flag may have been changed through the defaults since the last update, so the button is
    // brought in line with it.
    if (expansionButton_->expanded() != expanded) expansionButton_->setExpanded(expanded);
  }

  std::size_t visible = visibleSessionCount(group_, sessionCount_, expanded);
  std::map<std::string, SessionRow*> kept;
  std::vector<SessionRow*> order;
  order.reserve(visible);
  for (std::size_t index = 0; index < visible; ++index) {
    const AgentSession& session = sessions[index];
    SessionRowInputs inputs = rowInputs(session);
    SessionRow* row;
    auto found = entries_.find(session.id);
    if (found != entries_.end()) {
      row = found->second;
      // Taking each reused row out of `entries_` leaves there exactly the rows that no visible
      // session claimed, which are deleted below.
      entries_.erase(found);
      row->setInputs(inputs.session, std::move(inputs.accountLabel), inputs.isIgnored);
    } else {
      // The toggle is passed empty and set afterwards because the action captures the row's own
      // pointer, which exists only once the row is made.
      row = new SessionRow(inputs.session, std::move(inputs.accountLabel),
                           form_ == SessionSectionForm::tray, inputs.isIgnored, {}, services_.rows,
                           rowsBlock_);
      // The session as the row holds it when pressed, not as it was when the row was made.
      row->setToggleIgnored([this, row] {
        if (services_.toggleIgnored) services_.toggleIgnored(row->inputs().session);
      });
    }
    order.push_back(row);
    kept.emplace(session.id, row);
  }
  // The same rows in the same order need no new placement from here; a row whose new inputs change
  // its height asks the block itself through a `LayoutRequest`.
  if (order != order_) {
    order_ = std::move(order);
    rowsBlock_->setRows(order_);
  }
  // Rows no longer shown go, with their popovers and alerts.
  for (auto& [id, row] : entries_) delete row;
  entries_ = std::move(kept);
  rowsBlock_->setVisible(visible >= 1);
}

}  // namespace qm
