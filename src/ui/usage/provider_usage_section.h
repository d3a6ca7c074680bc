#pragma once
// Every signed-in agent account's usage as cards. The overview shows the full form: the heading
// "Usage limits" over a grid of cards, two per row. The menu-bar window shows the compact form:
// the caption "Usage limits" over pages of at most two cards, with Previous and Next buttons.
// With no account to show, nothing is drawn, not even the heading.
//
// The section follows a `UsageObservationSource` and draws the cards anew after every change of
// its observations, keeping each card (and an open sessions popover) whose account is still
// shown. Main thread only.

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/observable.h"
#include "ui/usage/usage_account_entry.h"
#include "ui/usage/usage_view_services.h"

class QGridLayout;
class QVBoxLayout;

namespace qm {

class PaletteLabel;
class ProviderUsageCard;
class SectionCaption;
class UsageObservationSource;

// The cards of one form, reused by entry id while their accounts stay.
class UsageCardPool {
 public:
  UsageCardPool(bool compact, UsageViewServices services) : compact_(compact), services_(services) {}

  // The cards of `entries` in their order: kept ones updated, new ones made as children of
  // `parent`, the others deleted.
  std::vector<ProviderUsageCard*> take(const std::vector<UsageAccountEntry>& entries,
                                       QWidget* parent);

 private:
  bool compact_;
  UsageViewServices services_;
  std::map<std::string, ProviderUsageCard*> cards_;
};

// The full form.
class OverviewUsageGrid : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 10;
  static constexpr int kHeadingPixelSize = 15;

  // One column for a single card, else two.
  static int columns(std::size_t entryCount);

  OverviewUsageGrid(const std::vector<UsageAccountEntry>& entries, UsageViewServices services,
                    QWidget* parent = nullptr);

  void setEntries(const std::vector<UsageAccountEntry>& entries);

  PaletteLabel* heading() const { return heading_; }
  // In entry order.
  const std::vector<ProviderUsageCard*>& cards() const { return cards_; }
  // The invisible cells that keep a lone last card at the width of one column.
  const std::vector<QWidget*>& fillers() const { return fillers_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  int columns_ = 1;
  UsageCardPool pool_;
  PaletteLabel* heading_;
  QWidget* gridHost_;
  QGridLayout* grid_ = nullptr;
  std::vector<ProviderUsageCard*> cards_;
  std::vector<QWidget*> fillers_;
};

// Previous or Next: a chevron in a small bordered square.
class UsagePagerButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSide = 24;
  static constexpr int kSymbolPixelSize = 10;

  // `symbol` "chevron.left" or "chevron.right"; `label` its tooltip and accessible name.
  UsagePagerButton(const QString& symbol, const QString& label, QWidget* parent = nullptr);

  QSize sizeHint() const override { return QSize(kSide, kSide); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
};

// "<page> / <pages>" in digits of equal width.
class UsagePageIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit UsagePageIndicator(QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// The compact form.
class MenuUsagePages : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowsPerPage = 2;
  static constexpr int kSpacing = 8;
  static constexpr int kPagerSpacing = 6;

  // At least one page; enough pages of `rowsPerPage` cards for every entry.
  static int pageCount(std::size_t entryCount, int rowsPerPage = kRowsPerPage);
  // The page shown for a requested page: never past the last one.
  static int currentPage(int page, int pageCount);
  // "2 / 3" and "Page 2 of 3" for the page index 1 of 3.
  static QString indicatorText(int currentPage, int pageCount);
  static QString indicatorAccessibleName(int currentPage, int pageCount);

  MenuUsagePages(const std::vector<UsageAccountEntry>& entries, UsageViewServices services,
                 QWidget* parent = nullptr);

  // New entries; when the page count changes, the requested page is brought within the new
  // count.
  void setEntries(const std::vector<UsageAccountEntry>& entries);
  // The requested page (view state; 0 when created).
  int page() const { return page_; }
  void setPage(int page);
  int pageCount() const { return pageCount(entries_.size()); }
  int currentPage() const { return currentPage(page_, pageCount()); }

  SectionCaption* caption() const { return caption_; }
  // Shown only with two pages or more.
  QWidget* pager() const { return pager_; }
  UsagePagerButton* previousButton() const { return previous_; }
  UsagePagerButton* nextButton() const { return next_; }
  UsagePageIndicator* indicator() const { return indicator_; }
  // The current page's cards.
  const std::vector<ProviderUsageCard*>& cards() const { return cards_; }

 private:
  void redraw();

  std::vector<UsageAccountEntry> entries_;
  int page_ = 0;
  UsageCardPool pool_;
  SectionCaption* caption_;
  QWidget* pager_;
  UsagePagerButton* previous_;
  UsagePagerButton* next_;
  UsagePageIndicator* indicator_;
  QVBoxLayout* cardColumn_;
  std::vector<ProviderUsageCard*> cards_;
};

class ProviderUsageSection : public QWidget {
  Q_OBJECT

 public:
  // Follows `source` (which must outlive the section): the cards are drawn anew, on the
  // scheduler, after each change of its usage observations.
  ProviderUsageSection(const UsageObservationSource& source, bool compact,
                       UsageViewServices services, QWidget* parent = nullptr);
  // Shows `observations` until `setObservations` is called.
  ProviderUsageSection(const std::vector<ProviderObservation>& observations, bool compact,
                       UsageViewServices services, QWidget* parent = nullptr);

  void setObservations(const std::vector<ProviderObservation>& observations);

  bool compact() const { return compact_; }
  // Whether there is no account to show, so that nothing is drawn.
  bool isEmpty() const { return entries_.empty(); }
  const std::vector<UsageAccountEntry>& entries() const { return entries_; }
  // The form in use; null until there was an entry to show.
  OverviewUsageGrid* grid() const { return grid_; }
  MenuUsagePages* pages() const { return pages_; }

 private:
  void follow();

  const UsageObservationSource* source_ = nullptr;
  bool compact_;
  UsageViewServices services_;
  std::vector<UsageAccountEntry> entries_;
  OverviewUsageGrid* grid_ = nullptr;
  MenuUsagePages* pages_ = nullptr;
  ObservationTracker tracker_;
  bool followPending_ = false;
  bool hiddenWhileEmpty_ = false;
};

}  // namespace qm
