/*
 * Shows one group of sessions as a header with title and count above a column of rows, which is
 * cut short until the user expands it. The expanded flag lives in the user defaults under a key
 * for each group and is read back from there when needed. Data comes in through setSessions, which
 * reuses rows by session id, makes or deletes the others and lays them out again if their order
 * changed. setExpanded stores the flag and emits expansionChanged but leaves the rows alone; they
 * follow at the next setSessions call.
 */
#include "ui/session_section.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/user_defaults.h"
#include "ui/accessibility.h"
#include "ui/graphite_divider.h"
#include "ui/keyboard_activation.h"
#include "ui/locale_numbers.h"
#include "ui/palette_label.h"
#include "ui/section_caption.h"
#include "ui/session_group_expansion_button.h"
#include "ui/text_styles.h"

namespace qm {

// The group's toString text is part of the stored key, so changing that text loses the choices
// saved under it.
std::string overviewExpansionKey(SessionGroup group) {
  return "overview." + std::string(toString(group)) + "Expanded";
}

// A group with no stored value counts as collapsed.
bool storedOverviewExpansion(const UserDefaults& defaults, SessionGroup group) {
  return defaults.boolValue(overviewExpansionKey(group)).value_or(false);
}

// With kCollapsedRows + 2 sessions a collapsed group shows kCollapsedRows of them and an expanded
// one shows them all; needsInput is not cut whatever the flag says.
std::size_t visibleSessionCount(SessionGroup group, std::size_t sessionCount, bool isExpanded) {
  if (group == SessionGroup::needsInput || isExpanded) return sessionCount;
  return std::min(sessionCount, SessionSection::kCollapsedRows);
}

// Strictly greater, because at exactly kCollapsedRows sessions no row is held back and there is
// nothing to expand.
bool showsExpansionButton(SessionGroup group, std::size_t sessionCount) {
  return group != SessionGroup::needsInput && sessionCount > SessionSection::kCollapsedRows;
}

// The rows' column: for Needs Input padded, tinted and marked with a bar at its leading edge.
class SessionSection::RowsBlock : public QWidget {
 public:
  RowsBlock(bool highlighted, QWidget* parent) : QWidget(parent), highlighted_(highlighted) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!highlighted_) return;
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(Palette::warning(), kNeedsInputTintOpacity));
    // Drawn after the tint so that the bar keeps its full colour.
    painter.fillRect(QRect(0, 0, kNeedsInputBarWidth, height()), Palette::warning());
  }

 private:
  bool highlighted_;
};

SessionSection::SessionSection(SessionGroup group, Services services, QWidget* parent)
    : QWidget(parent), group_(group), services_(std::move(services)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  auto* header = new QWidget(this);
  header->setMinimumHeight(kHeaderMinimumHeight);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(kHeaderSpacing);
  caption_ = new SectionCaption(sessionGroupTitle(group), header);
  setAccessibleElement(caption_, QAccessible::Heading);
  caption_->setAccessibleName(caption_->text());
  headerRow->addWidget(caption_, 0, Qt::AlignVCenter);
  count_ = new PaletteLabel(integerText(0), styleFont(TextStyle::caption),
                            Palette::secondaryText, header);
  headerRow->addWidget(count_, 0, Qt::AlignVCenter);
  headerRow->addStretch(1);
  if (group != SessionGroup::needsInput) {
    expansionButton_ = new SessionGroupExpansionButton(group, isExpanded(), header);
    activateWithReturn(expansionButton_);
    // Stays hidden until setSessions knows whether the group has more sessions than the collapsed
    // limit.
    expansionButton_->hide();
    headerRow->addWidget(expansionButton_, 0, Qt::AlignVCenter);
    connect(expansionButton_, &SessionGroupExpansionButton::expandedChanged, this,
            &SessionSection::setExpanded);
  }
  column->addWidget(header);

  bool highlighted = group == SessionGroup::needsInput;
  rowsBlock_ = new RowsBlock(highlighted, this);
  rowsLayout_ = new QVBoxLayout(rowsBlock_);
  int padding = highlighted ? kNeedsInputPadding : 0;
  rowsLayout_->setContentsMargins(padding, 0, padding, 0);
  rowsLayout_->setSpacing(0);
  rowsBlock_->hide();
  column->addWidget(rowsBlock_);
}

bool SessionSection::isExpanded() const {
  return storedOverviewExpansion(services_.defaults, group_);
}

void SessionSection::setExpanded(bool expanded) {
  // Needs Input has no button, so its key is never written.
  if (group_ == SessionGroup::needsInput) return;
  // Stored before the signal goes out, so that a slot calling setSessions already reads the new
  // value through isExpanded.
  services_.defaults.set(overviewExpansionKey(group_), expanded);
  // Set here too, so that a call that did not start from the button still leaves it showing the
  // stored state.
  if (expansionButton_) expansionButton_->setExpanded(expanded);
  emit expansionChanged();
}

QWidget* SessionSection::rowsBlock() const { return rowsBlock_; }

// Finds rows that are on show; a session held back by the collapsed limit gives null, just like an
// unknown id. The pointer lasts until a setSessions call drops that session.
SessionRow* SessionSection::row(const std::string& sessionID) const {
  auto found = entries_.find(sessionID);
  return found == entries_.end() ? nullptr : found->second.row;
}

void SessionSection::setSessions(
    const std::vector<AgentSession>& sessions,
    const std::function<SessionRowInputs(const AgentSession&)>& rowInputs) {
  // The header counts all sessions, including those the collapsed limit holds back.
  sessionCount_ = sessions.size();
  count_->setText(integerText(static_cast<std::int64_t>(sessionCount_)));
  bool expanded = isExpanded();
  if (expansionButton_) {
    expansionButton_->setVisible(showsExpansionButton(group_, sessionCount_));
    if (expansionButton_->expanded() != expanded) expansionButton_->setExpanded(expanded);
  }

  std::size_t visible = visibleSessionCount(group_, sessionCount_, expanded);
  // Each reused row moves from entries_ to kept, so what is left in entries_ after the loop is
  // exactly what has to be deleted.
  std::map<std::string, Entry> kept;
  std::vector<SessionRow*> order;
  order.reserve(visible);
  bool reordered = false;
  for (std::size_t index = 0; index < visible; ++index) {
    const AgentSession& session = sessions[index];
    SessionRowInputs inputs = rowInputs(session);
    Entry entry;
    auto found = entries_.find(session.id);
    if (found != entries_.end()) {
      entry = found->second;
      // Without this the clean-up after the loop would delete the container that was just reused.
      entries_.erase(found);
      entry.row->setInputs(inputs.session, std::move(inputs.accountLabel), inputs.isIgnored);
    } else {
      entry.container = new QWidget(rowsBlock_);
      auto* stack = new QVBoxLayout(entry.container);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(0);
      entry.row = new SessionRow(inputs.session, std::move(inputs.accountLabel),
                                 /*compact=*/false, inputs.isIgnored, {}, services_.rows,
                                 entry.container);
      SessionRow* row = entry.row;
      // The session as the row holds it when pressed, not as it was when the row was made.
      row->setToggleIgnored([this, row] {
        if (services_.toggleIgnored) services_.toggleIgnored(row->inputs().session);
      });
      stack->addWidget(entry.row);
      stack->addWidget(new GraphiteDivider(entry.container));
      reordered = true;
    }
    // Compares position by position: going from A, B, C to A, C differs at index 1, where B stood.
    if (index >= order_.size() || order_[index] != entry.row) reordered = true;
    order.push_back(entry.row);
    kept.emplace(session.id, entry);
  }
  // Going from A, B, C to A, B passes the test in the loop, so only the length shows the change.
  if (order.size() != order_.size()) reordered = true;
  // Rows no longer shown go, with their popovers and alerts.
  for (auto& [id, entry] : entries_) delete entry.container;
  entries_ = std::move(kept);
  order_ = std::move(order);
  if (reordered) {
    // addWidget appends, so everything comes out first and goes back in the new order.
    // removeWidget does not delete, and new containers that are not in the layout yet pass through
    // it unharmed.
    for (SessionRow* row : order_) rowsLayout_->removeWidget(row->parentWidget());
    for (SessionRow* row : order_) {
      rowsLayout_->addWidget(row->parentWidget());
      // A child created under a parent that is already visible starts hidden, so it needs its own
      // show.
      row->parentWidget()->show();
    }
  }
  // An empty group shrinks to its header.
  rowsBlock_->setVisible(visible >= 1);
}

}  // namespace qm
