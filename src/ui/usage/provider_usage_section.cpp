/*
 * Turns provider observations into usage cards, either as a grid or as pages for the compact form.
 * The section derives account entries and creates the one form it needs when the first account
 * appears; later readings go to that same form. Both forms get their cards from a pool keyed by
 * entry id, then lay them out again, so an account that stays on show keeps its widget. A section
 * built on a source also follows it: each change posts one new reading through the scheduler, and
 * that reading registers for the next change.
 */
#include "ui/usage/provider_usage_section.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "platform/scheduler.h"
#include "policy/usage_observation_source.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/section_caption.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"
#include "ui/usage/provider_usage_card.h"

namespace qm {

// --- Card pool -----------------------------------------------------------------------------------

std::vector<ProviderUsageCard*> UsageCardPool::take(const std::vector<UsageAccountEntry>& entries,
                                                    QWidget* parent) {
  // Moves the cards still needed from cards_ to `kept`, so what is left in cards_ is what has to
  // go. Holding A and B and asked for B and C, it reuses B, creates C and deletes A.
  std::map<std::string, ProviderUsageCard*> kept;
  std::vector<ProviderUsageCard*> cards;
  cards.reserve(entries.size());
  for (const UsageAccountEntry& entry : entries) {
    std::string id = entry.id();
    if (kept.contains(id)) continue;  // one card per id, as the cards are keyed by it
    ProviderUsageCard* card = nullptr;
    if (auto it = cards_.find(id); it != cards_.end()) {
      card = it->second;
      // Taken out so that the deletion loop below does not reach a card in use.
      cards_.erase(it);
      card->setEntry(entry);
    } else {
      card = new ProviderUsageCard(entry, compact_, services_, parent);
    }
    kept.emplace(std::move(id), card);
    cards.push_back(card);
  }
  // Deleted at once, so pointers from an earlier take may now dangle; callers replace their whole
  // list with the result.
  for (auto& [id, card] : cards_) delete card;
  cards_ = std::move(kept);
  return cards;
}

// --- Full form -----------------------------------------------------------------------------------

int OverviewUsageGrid::columns(std::size_t entryCount) { return entryCount == 1 ? 1 : 2; }

OverviewUsageGrid::OverviewUsageGrid(const std::vector<UsageAccountEntry>& entries,
                                     UsageViewServices services, QWidget* parent)
    : QWidget(parent), pool_(false, services) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  heading_ = new PaletteLabel(QStringLiteral("Usage limits"),
                              systemFont(kHeadingPixelSize, QFont::DemiBold), Palette::primaryText,
                              this);
  setAccessibleElement(heading_, QAccessible::Heading);
  heading_->setAccessibleName(heading_->text());
  column->addWidget(heading_, 0, Qt::AlignLeft);
  // The cards get a host of their own, so setEntries can rebuild its layout without touching the
  // heading.
  gridHost_ = new QWidget(this);
  column->addWidget(gridHost_);
  column->addStretch(1);
  setEntries(entries);
}

void OverviewUsageGrid::setEntries(const std::vector<UsageAccountEntry>& entries) {
  cards_ = pool_.take(entries, gridHost_);
  for (QWidget* filler : fillers_) delete filler;
  fillers_.clear();
  // A new layout places the kept cards anew; deleting the old one leaves its widgets alone.
  delete grid_;
  // A widget accepts only one layout, so the old one had to be deleted before this one is made.
  grid_ = new QGridLayout(gridHost_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(kSpacing);
  grid_->setVerticalSpacing(kSpacing);
  grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  // Counts the cards, not the entries, because the pool skips repeated ids.
  columns_ = columns(cards_.size());
  for (int c = 0; c < columns_; ++c) grid_->setColumnStretch(c, 1);
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    ProviderUsageCard* card = cards_[i];
    // Equal columns: the grid, not the cards' contents, decides their widths.
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Fills row by row: with two columns, the third card (i = 2) lands in row 1, column 0.
    grid_->addWidget(card, static_cast<int>(i) / columns_, static_cast<int>(i) % columns_);
  }
  // Cards in an unfinished last row. Three cards in two columns leave used = 1, so row 1 gets one
  // filler in column 1; a full last row or no cards needs none.
  const int used = static_cast<int>(cards_.size()) % columns_;
  if (used != 0) {
    const int row = static_cast<int>(cards_.size()) / columns_;
    for (int c = used; c < columns_; ++c) {
      auto* filler = new QWidget(gridHost_);
      // Takes a cell without adding height, and like the cards has no say in the column's width.
      filler->setFixedHeight(0);
      filler->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
      filler->setAttribute(Qt::WA_TransparentForMouseEvents);
      setAccessibilityHidden(filler);
      grid_->addWidget(filler, row, c, Qt::AlignTop);
      fillers_.push_back(filler);
    }
  }
  // A widget created under an already visible parent starts hidden, so new cards need this; for
  // those already showing it changes nothing.
  for (ProviderUsageCard* card : cards_) card->show();
  updateGeometry();
}

// The cards' Ignored policy makes the layout count their width as zero, so the width is worked out
// here from the widest card. Two columns with a widest card of 200 ask for 400 plus one kSpacing.
QSize OverviewUsageGrid::sizeHint() const {
  QSize hint = QWidget::sizeHint();
  int cardWidth = 0;
  for (const ProviderUsageCard* card : cards_) cardWidth = std::max(cardWidth, card->sizeHint().width());
  return hint.expandedTo(QSize(columns_ * cardWidth + (columns_ - 1) * kSpacing, 0));
}

// The same correction for the minimum, using the cards' own minimum widths.
QSize OverviewUsageGrid::minimumSizeHint() const {
  QSize hint = QWidget::minimumSizeHint();
  int cardWidth = 0;
  for (const ProviderUsageCard* card : cards_) {
    cardWidth = std::max(cardWidth, card->minimumSizeHint().width());
  }
  return hint.expandedTo(QSize(columns_ * cardWidth + (columns_ - 1) * kSpacing, 0));
}

// --- Pager controls ------------------------------------------------------------------------------

UsagePagerButton::UsagePagerButton(const QString& symbol, const QString& label, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  // The button shows only a symbol, so the label serves as both the tooltip and the accessible
  // name.
  setToolTip(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void UsagePagerButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The opacity applies to everything painted after it, so the tile and the symbol fade together.
  if (!isEnabled()) painter.setOpacity(0.4);
  // The bordered look, tinted: a soft fill and a thin outline in the tint.
  QColor tint = Palette::secondaryText();
  QColor fill = tint;
  fill.setAlphaF(isDown() ? 0.28f : 0.14f);
  QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(QColor(tint.red(), tint.green(), tint.blue(), 90), 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(tile, 6, 6);
  QFont font = systemFont(kSymbolPixelSize, QFont::DemiBold);
  qreal side = symbolSize(font);
  // Centres a square of the symbol's size: in a button 24 wide, a side of 10 starts at 7.
  QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
  drawSymbol(painter, target, symbol_.toStdString(), QFont::DemiBold, tint);
}

UsagePageIndicator::UsagePageIndicator(QWidget* parent) : QWidget(parent) {
  // Set on the widget so that sizeHint and paintEvent use the same font, and the measured width
  // fits the drawn text.
  setFont(styleFont(TextStyle::caption));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleElement(this, QAccessible::StaticText);
}

void UsagePageIndicator::setText(const QString& text) {
  text_ = text;
  // The size policy is fixed, so a longer text such as "10 / 12" after "9 / 12" gets its room only
  // if the layout measures again.
  updateGeometry();
  update();
}

QSize UsagePageIndicator::sizeHint() const {
  // Rounded up, as a fraction of a pixel cut off would clip the last digit.
  return QSize(static_cast<int>(std::ceil(tabularTextWidth(text_, font()))),
               static_cast<int>(std::ceil(QFontMetricsF(font()).height())));
}

void UsagePageIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Palette::secondaryText());
  QFontMetricsF metrics(font());
  qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
  drawTabularText(painter, QPointF(0, baseline), text_, font());
}

// --- Compact form --------------------------------------------------------------------------------

int MenuUsagePages::pageCount(std::size_t entryCount, int rowsPerPage) {
  // At least one row per page, which also keeps the division below from dividing by zero.
  const std::size_t perPage = static_cast<std::size_t>(std::max(1, rowsPerPage));
  // Rounds up: five entries at two per page give (5 + 1) / 2 = 3 pages. No entries still count as
  // one page.
  return std::max(1, static_cast<int>((entryCount + perPage - 1) / perPage));
}

int MenuUsagePages::currentPage(int page, int pageCount) {
  // Clamps to the existing pages: page 5 of 3 becomes 2, the last one counted from zero. The outer
  // max keeps the result at 0 even for a page count of 0.
  return std::max(0, std::min(page, pageCount - 1));
}

QString MenuUsagePages::indicatorText(int currentPage, int pageCount) {
  // Pages count from zero inside and from one on screen, so page 0 of 3 reads "1 / 3".
  return QStringLiteral("%1 / %2").arg(currentPage + 1).arg(pageCount);
}

QString MenuUsagePages::indicatorAccessibleName(int currentPage, int pageCount) {
  return QStringLiteral("Page %1 of %2").arg(currentPage + 1).arg(pageCount);
}

MenuUsagePages::MenuUsagePages(const std::vector<UsageAccountEntry>& entries,
                               UsageViewServices services, QWidget* parent)
    : QWidget(parent), entries_(entries), pool_(true, services) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  caption_ = new SectionCaption(QStringLiteral("Usage limits"), this);
  setAccessibleElement(caption_, QAccessible::Heading);
  caption_->setAccessibleName(caption_->text());
  header->addWidget(caption_, 0, Qt::AlignVCenter);
  header->addStretch(1);

  pager_ = new QWidget(this);
  auto* pager = new QHBoxLayout(pager_);
  pager->setContentsMargins(0, 0, 0, 0);
  pager->setSpacing(kPagerSpacing);
  previous_ = new UsagePagerButton(QStringLiteral("chevron.left"), QStringLiteral("Previous page"),
                                   pager_);
  indicator_ = new UsagePageIndicator(pager_);
  next_ = new UsagePagerButton(QStringLiteral("chevron.right"), QStringLiteral("Next page"),
                               pager_);
  pager->addWidget(previous_, 0, Qt::AlignVCenter);
  pager->addWidget(indicator_, 0, Qt::AlignVCenter);
  pager->addWidget(next_, 0, Qt::AlignVCenter);
  header->addWidget(pager_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  // A column just for the cards, so redraw can empty it while the header and the stretch stay in
  // place.
  cardColumn_ = new QVBoxLayout;
  cardColumn_->setSpacing(kSpacing);
  column->addLayout(cardColumn_);
  column->addStretch(1);

  // Steps from currentPage() rather than from page_, which setPage does not limit from above.
  connect(previous_, &QAbstractButton::clicked, this, [this] { setPage(currentPage() - 1); });
  connect(next_, &QAbstractButton::clicked, this, [this] { setPage(currentPage() + 1); });
  // Comes last because it uses the pager, its buttons and the card column made above.
  redraw();
}

void MenuUsagePages::setEntries(const std::vector<UsageAccountEntry>& entries) {
  const int before = pageCount();
  entries_ = entries;
  const int after = pageCount();
  // Losing pages moves page_ back to the new last one: on page 2 of 3, a drop to two pages gives
  // 1. An unchanged count leaves the reader on the same page.
  if (after != before) page_ = std::min(page_, after - 1);
  redraw();
}

void MenuUsagePages::setPage(int page) {
  // Only the lower bound is applied here; redraw works with currentPage() for the page it shows.
  page_ = std::max(0, page);
  redraw();
}

void MenuUsagePages::redraw() {
  const int pages = pageCount();
  const int current = currentPage();
  const std::size_t first = static_cast<std::size_t>(current) * kRowsPerPage;
  // The last page may be short. With two rows per page, page 2 of five entries covers indexes 4 up
  // to, but not including, 5.
  const std::size_t last = std::min(entries_.size(), first + kRowsPerPage);
  std::vector<UsageAccountEntry> shown(entries_.begin() + static_cast<std::ptrdiff_t>(first),
                                       entries_.begin() + static_cast<std::ptrdiff_t>(last));
  // The pool sees this page's entries only, so turning the page deletes the cards that leave it
  // and builds those that come in.
  cards_ = pool_.take(shown, this);
  while (cardColumn_->count() > 0) delete cardColumn_->takeAt(0);
  // Emptying the column deleted its layout items, not the cards; adding every card again puts them
  // in the order of the entries.
  for (ProviderUsageCard* card : cards_) {
    cardColumn_->addWidget(card);
    card->show();
  }

  // With a single page there is nothing to turn, so the pager disappears as a whole.
  pager_->setVisible(pages >= 2);
  // Disabling the buttons at either end keeps clicks from going past the first or last page.
  previous_->setEnabled(current > 0);
  next_->setEnabled(current + 1 < pages);
  indicator_->setText(indicatorText(current, pages));
  indicator_->setAccessibleName(indicatorAccessibleName(current, pages));
}

// --- Section -------------------------------------------------------------------------------------

ProviderUsageSection::ProviderUsageSection(const UsageObservationSource& source, bool compact,
                                           UsageViewServices services, QWidget* parent)
    : QWidget(parent), source_(&source), compact_(compact), services_(services) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // Makes the first reading and registers for changes. The source is kept as a pointer, so it must
  // outlive this section.
  follow();
}

ProviderUsageSection::ProviderUsageSection(const std::vector<ProviderObservation>& observations,
                                           bool compact, UsageViewServices services,
                                           QWidget* parent)
    : QWidget(parent), compact_(compact), services_(services) {
  // No source is set and follow is not called, so this section changes only through
  // setObservations.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  setObservations(observations);
}

void ProviderUsageSection::setObservations(const std::vector<ProviderObservation>& observations) {
  entries_ = usageAccountEntries(observations);
  // The form is created only once there is an account to show, and then kept for good. compact_
  // decides which one, so pages_ and grid_ are never both set.
  if (!entries_.empty() && !grid_ && !pages_) {
    if (compact_) {
      pages_ = new MenuUsagePages(entries_, services_, this);
      layout()->addWidget(pages_);
    } else {
      grid_ = new OverviewUsageGrid(entries_, services_, this);
      layout()->addWidget(grid_);
    }
  } else if (pages_) {
    // Also runs with an empty list, which removes the remaining cards before the section hides.
    pages_->setEntries(entries_);
  } else if (grid_) {
    grid_->setEntries(entries_);
  }
  // Nothing at all without an account, not even the heading; shown again when one comes.
  if (entries_.empty() && !hiddenWhileEmpty_) {
    hiddenWhileEmpty_ = true;
    hide();
  } else if (!entries_.empty() && hiddenWhileEmpty_) {
    // The flag limits show() to undoing the hide() above, so a new reading does not bring back a
    // section that its owner has hidden.
    hiddenWhileEmpty_ = false;
    show();
  }
}

void ProviderUsageSection::follow() {
  // Cleared before the source is read again, so a change that comes after this reading can post
  // the next one.
  followPending_ = false;
  // A change is drawn once, after the change is complete, however many values it touched.
  std::vector<ProviderObservation> observations = tracker_.track(
      [this] { return source_->usageObservations(); },
      [this] {
        // Later changes need no post of their own: the one already waiting reads the source when
        // it runs and so picks them up.
        if (followPending_) return;
        followPending_ = true;
        // The section may be deleted before the posted task runs; the QPointer is then null and
        // the task does nothing.
        QPointer<ProviderUsageSection> self(this);
        services_.scheduler.post([self] {
          if (self) self->follow();
        });
      });
  setObservations(observations);
}

}  // namespace qm
