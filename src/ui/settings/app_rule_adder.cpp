/*
 * Lets the user add application rules by searching a catalog of installed applications or by
 * picking files in a dialog. Showing the widget starts a scan on a pool thread, whose result
 * reaches setCatalog on the main thread; hiding or destroying the widget cancels it. Typing, arrow
 * keys, rule changes and a new catalog all end in refresh, which works out matches_ afresh and
 * rebuilds the result buttons. matches_ holds indices into catalog_, and keys_ runs parallel to
 * it, so the three must change together. Search and picker meet in addApplications.
 */
#include "ui/settings/app_rule_adder.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QShowEvent>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "platform/bundle_info.h"
#include "policy/app_model.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/rounded_text_field.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The folder the file dialog opens in: the first application folder with something in it.
std::optional<std::filesystem::path> pickerStartFolder(
    const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) continue;
    // is_empty returns false when it fails, so without the error test an unreadable folder would
    // pass for one with something in it.
    if (!std::filesystem::is_empty(folder, error) && !error) return folder;
  }
  return std::nullopt;
}

}  // namespace

// ---- AppMatchButton

AppMatchButton::AppMatchButton(const InstalledApplication& application, std::optional<QIcon> icon,
                               bool selected, QWidget* parent)
    : QAbstractButton(parent), id_(application.id), icon_(std::move(icon)), selected_(selected) {
  setText(QString::fromStdString(application.name));
  setToolTip(pathText(application.url));
  setFont(styleFont(TextStyle::body));
  setFocusPolicy(Qt::NoFocus);  // the search field keeps the keyboard; the arrows choose
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  installAccessibilityInterfaces();
}

QSize AppMatchButton::sizeHint() const {
  QFontMetricsF metrics(font());
  // The metrics are fractional, so the sum is rounded up below; a width cut short would elide the
  // name.
  qreal width = 2 * kHorizontalPadding + kIconSize + kSpacing + metrics.horizontalAdvance(text());
  qreal height = 2 * kVerticalPadding + std::max<qreal>(kIconSize, metrics.height());
  return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

// Leaves room for the icon alone, so a long name cannot force the view wider; paintEvent elides
// what does not fit.
QSize AppMatchButton::minimumSizeHint() const {
  return QSize(2 * kHorizontalPadding + kIconSize, sizeHint().height());
}

void AppMatchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (selected_) {
    QColor fill = Palette::accent();
    fill.setAlphaF(static_cast<float>(kSelectedOpacity));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, fill);
  }
  QRectF iconRect(kHorizontalPadding, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
  if (icon_) {
    icon_->paint(&painter, iconRect.toRect(), Qt::AlignCenter);
  } else {
    drawSymbol(painter, iconRect, "app", QFont::Normal, QBrush(Palette::secondaryText()));
  }
  qreal left = iconRect.right() + kSpacing;
  // At the minimum width the text would get minus kSpacing pixels, as the icon and both paddings
  // already use the whole width; hence the clamp to 0.
  QRectF textRect(left, 0, std::max<qreal>(0, width() - left - kHorizontalPadding), height());
  QFontMetricsF metrics(font());
  painter.setPen(Palette::primaryText());
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(text(), Qt::ElideRight, textRect.width()));
}

// ---- AppRuleAdder

AppRuleAdder::AppRuleAdder(AppModel& model, QWidget* parent, CatalogScan scan)
    : QWidget(parent), model_(model), scan_(std::move(scan)) {
  // A caller can supply its own catalog source; an empty function falls back to scanning the
  // installed applications.
  if (!scan_) {
    scan_ = [](const std::set<std::string>& excluding, const std::stop_token& stop) {
      return InstalledApplication::scan(excluding, stop);
    };
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);

  auto* row = new QHBoxLayout;
  row->setSpacing(kSpacing);
  field_ = new RoundedTextField;
  field_->setPlaceholderText(QString::fromUtf8(kPlaceholder));
  field_->setFont(styleFont(TextStyle::body));
  field_->setClearButtonEnabled(false);
  // The filter sees key presses before the field does, which lets the arrows move the selection
  // while the field keeps the focus.
  field_->installEventFilter(this);
  addButton_ = new GraphiteButton(QString::fromUtf8(kAddTitle));
  browseButton_ = new GraphiteButton(QString::fromUtf8(kBrowseTitle));
  browseButton_->setToolTip(QString::fromUtf8(kBrowseHint));
  row->addWidget(field_, 1, Qt::AlignVCenter);
  row->addWidget(addButton_, 0, Qt::AlignVCenter);
  row->addWidget(browseButton_, 0, Qt::AlignVCenter);
  layout->addLayout(row);

  results_ = new QWidget;
  resultsLayout_ = new QVBoxLayout(results_);
  resultsLayout_->setContentsMargins(0, 0, 0, 0);
  resultsLayout_->setSpacing(kMatchSpacing);
  layout->addWidget(results_);

  noMatchesLabel_ =
      new PaletteLabel(QString::fromUtf8(kNoMatchesText), styleFont(TextStyle::callout), Palette::secondaryText);
  errorLabel_ = new PaletteLabel(QString(), styleFont(TextStyle::callout), Palette::warning);
  errorLabel_->setWordWrap(true);
  layout->addWidget(noMatchesLabel_);
  layout->addWidget(errorLabel_);

  connect(field_, &QLineEdit::textChanged, this, &AppRuleAdder::queryChanged);
  connect(field_, &QLineEdit::returnPressed, this, &AppRuleAdder::addSelected);
  connect(addButton_, &QAbstractButton::clicked, this, &AppRuleAdder::addSelected);
  connect(browseButton_, &QAbstractButton::clicked, this, &AppRuleAdder::browse);
  // A rule added or removed anywhere takes its application out of the results or back in.
  connect(&model_, &AppModel::appRulesChanged, this, &AppRuleAdder::refresh);
  // Sets the first state of results, labels and Add button, so it has to follow the creation of
  // all of them.
  refresh();
}

// A scan still running holds a plain pointer to this object; the stop request makes its result be
// dropped instead of delivered here.
AppRuleAdder::~AppRuleAdder() { cancelCatalogLoad(); }

// Leaves out the applications that are never blocked and this application itself.
std::set<std::string> AppRuleAdder::excludedApplications() {
  std::set<std::string> excluded = AppBlockingRule::neverBlockedBundleIDs();
  excluded.insert(BundleInfo::bundleIdentifier());
  return excluded;
}

// Gives one entry for each application in catalog order, as matches looks up both lists with the
// same index. The file name counts without folder and extension: /apps/editor.desktop is searched
// as "editor".
std::vector<AppRuleAdder::SearchKeys> AppRuleAdder::searchKeys(
    const std::vector<InstalledApplication>& catalog, const LocalizedStandardSearch& search) {
  std::vector<SearchKeys> keys;
  keys.reserve(catalog.size());
  for (const InstalledApplication& application : catalog) {
    keys.push_back({search.key(application.name), search.key(application.url.stem().string())});
  }
  return keys;
}

// Returns catalog indices: names that begin with the query first, then names or file names that
// contain it, each part in catalog order. With a limit of five, two of the first kind and four of
// the second give both of the first and three of the second. A blank query matches nothing.
std::vector<std::size_t> AppRuleAdder::matches(const std::vector<InstalledApplication>& catalog,
                                               const std::vector<SearchKeys>& keys,
                                               std::string_view query,
                                               const std::vector<AppBlockingRule>& rules,
                                               const LocalizedStandardSearch& search) {
  const std::string trimmed = trimmedWhitespace(query);
  if (trimmed.empty()) return {};
  // Views into the ids in rules, which outlives this set.
  std::set<std::string_view> ruled;
  for (const auto& rule : rules) ruled.insert(rule.id);
  const LocalizedStandardSearch::Pattern pattern = search.pattern(trimmed);
  std::vector<std::size_t> prefix;
  std::vector<std::size_t> contains;
  const std::size_t count = std::min(catalog.size(), keys.size());
  // Only a full prefix list ends the search early. A full contains list does not, since a later
  // name that begins with the query still goes ahead of those.
  for (std::size_t i = 0; i < count && prefix.size() < kMaxMatches; ++i) {
    if (ruled.contains(catalog[i].id)) continue;
    switch (pattern.match(keys[i].name)) {
      case SearchMatch::atStart: prefix.push_back(i); break;
      // Not capped here, so the list can outgrow the limit; the resize at the end cuts it.
      case SearchMatch::inside: contains.push_back(i); break;
      case SearchMatch::none:
        // Once five contain it, a later one can only still count by its name's beginning.
        if (contains.size() < kMaxMatches &&
            pattern.match(keys[i].fileName) != SearchMatch::none) {
          contains.push_back(i);
        }
        break;
    }
  }
  prefix.insert(prefix.end(), contains.begin(), contains.end());
  if (prefix.size() > kMaxMatches) prefix.resize(kMaxMatches);
  return prefix;
}

// Builds the keys on each call; refresh uses the other overload with the keys kept from
// setCatalog.
std::vector<std::size_t> AppRuleAdder::matches(const std::vector<InstalledApplication>& catalog,
                                               std::string_view query,
                                               const std::vector<AppBlockingRule>& rules,
                                               const LocalizedStandardSearch& search) {
  return matches(catalog, searchKeys(catalog, search), query, rules, search);
}

// An index out of range falls back to the first match, so index 4 with 2 matches gives 0.
// Something is selected whenever there are matches.
std::optional<std::size_t> AppRuleAdder::selectedMatch(int selectedIndex, std::size_t matchCount) {
  if (matchCount == 0) return std::nullopt;
  if (selectedIndex >= 0 && static_cast<std::size_t>(selectedIndex) < matchCount) {
    return static_cast<std::size_t>(selectedIndex);
  }
  return 0;
}

// Stops at the first row without wrapping. An index past the end is cut to the count first: 7 with
// 3 matches gives 2.
int AppRuleAdder::indexAfterUpArrow(int selectedIndex, std::size_t matchCount) {
  return std::max(0, std::min(selectedIndex, static_cast<int>(matchCount)) - 1);
}

// Stops at the last row: index 2 of 3 matches stays 2. With no matches this would give -1, so
// eventFilter calls it only when there are some.
int AppRuleAdder::indexAfterDownArrow(int selectedIndex, std::size_t matchCount) {
  return std::min(selectedIndex + 1, static_cast<int>(matchCount) - 1);
}

// The message waits until the catalog has arrived, gives way to an error and stays away while the
// query is blank.
bool AppRuleAdder::showsNoMatches(std::size_t matchCount, bool catalogLoaded, bool hasError,
                                  std::string_view query) {
  return matchCount == 0 && catalogLoaded && !hasError && !isBlank(query);
}

QString AppRuleAdder::query() const { return field_->text(); }

// The pointer leads into catalog_ and holds only until setCatalog replaces it.
const InstalledApplication* AppRuleAdder::selectedApplication() const {
  auto selected = selectedMatch(selectedIndex_, matches_.size());
  if (!selected || !catalog_) return nullptr;
  return &(*catalog_)[matches_[*selected]];
}

// Goes through the layout and not the children of results_, because buttons that refresh has taken
// out remain children until they are deleted.
std::vector<AppMatchButton*> AppRuleAdder::matchButtons() const {
  std::vector<AppMatchButton*> buttons;
  for (int i = 0; i < resultsLayout_->count(); ++i) {
    if (auto* button = qobject_cast<AppMatchButton*>(resultsLayout_->itemAt(i)->widget())) {
      buttons.push_back(button);
    }
  }
  return buttons;
}

void AppRuleAdder::addApplications(const std::vector<std::filesystem::path>& urls) {
  if (model_.addAppRules(urls)) {
    // Clearing a filled field runs queryChanged, which resets selection and error. An empty field
    // sends no textChanged, so the error is cleared separately below.
    field_->clear();
    setSelectionError(std::nullopt);
  } else {
    setSelectionError(QString::fromUtf8(kRefusedText));
  }
}

// Sorts out the unreadable files first, so that one bad pick does not keep the others from being
// added.
void AppRuleAdder::addPickedApplications(const std::vector<std::filesystem::path>& urls) {
  std::vector<std::filesystem::path> readable;
  bool unreadable = false;
  for (const auto& url : urls) {
    if (InstalledApplication::fromURL(url)) {
      readable.push_back(url);
    } else {
      unreadable = true;
    }
  }
  // Runs before the unreadable message is set, because addApplications sets or clears the same
  // error and would overwrite it.
  if (!readable.empty()) addApplications(readable);
  // A file that is no application entry is the worse news: say that one.
  if (unreadable) setSelectionError(QString::fromUtf8(kUnreadableText));
}

void AppRuleAdder::browse() {
  setSelectionError(std::nullopt);
  // A picker that is still open is brought to the front instead of opening a second one.
  if (picker_) {
    picker_->raise();
    picker_->activateWindow();
    return;
  }
  const std::vector<std::filesystem::path> folders = InstalledApplication::applicationFolders();
  auto* dialog = new QFileDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilter(QString::fromUtf8(kPickerFilter));
  if (auto start = pickerStartFolder(folders)) dialog->setDirectory(pathText(*start));
  QList<QUrl> places;
  for (const auto& folder : folders) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
      places.push_back(QUrl::fromLocalFile(pathText(folder)));
    }
  }
  dialog->setSidebarUrls(places);
  connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
    std::vector<std::filesystem::path> urls;
    for (const QString& file : files) urls.emplace_back(file.toStdString());
    addPickedApplications(urls);
  });
  connect(dialog, &QFileDialog::finished, this, [this, dialog] {
    // Qt deletes the dialog after it closes, so the pointer is dropped here, but only if it still
    // means this dialog.
    if (picker_ == dialog) picker_ = nullptr;
  });
  picker_ = dialog;
  // Returns at once; the chosen files arrive later through filesSelected.
  dialog->open();
}

// The keys are rebuilt before refresh, which uses one index for both lists. Cached icons go too,
// as the entries behind them may have changed.
void AppRuleAdder::setCatalog(std::vector<InstalledApplication> catalog) {
  catalog_ = std::move(catalog);
  keys_ = searchKeys(*catalog_, search_);
  icons_.clear();
  refresh();
}

void AppRuleAdder::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window brought back from the taskbar did not make the control appear anew.
  if (!event->spontaneous()) startCatalogLoad();
}

void AppRuleAdder::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Minimizing the window sends a spontaneous hide, which leaves a running scan alone.
  if (!event->spontaneous()) cancelCatalogLoad();
}

// Returning true keeps the arrow key from the field. Without matches the key goes on to the field
// as usual.
bool AppRuleAdder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress && !matches_.empty()) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
      selectedIndex_ = key->key() == Qt::Key_Up
                           ? indexAfterUpArrow(selectedIndex_, matches_.size())
                           : indexAfterDownArrow(selectedIndex_, matches_.size());
      // A button gets its selected state when it is constructed, so moving the selection means
      // rebuilding the rows.
      refresh();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AppRuleAdder::startCatalogLoad() {
  // One load counts at a time: the earlier one is marked as stopped, and its late result is
  // dropped.
  cancelCatalogLoad();
  // Shared by load_, the worker and the queued call, so the stop state can still be read after
  // load_ has let go of it.
  auto stop = std::make_shared<std::stop_source>();
  load_ = stop;
  // The worker shares nothing with the view: it gets copies, and its result is handed to the
  // main thread, where a load cancelled meanwhile (the view hidden or gone) drops it.
  QThreadPool::globalInstance()->start(
      [stop, scan = scan_, excluded = excludedApplications(), self = this] {
        std::vector<InstalledApplication> catalog = scan(excluded, stop->get_token());
        QCoreApplication* application = QCoreApplication::instance();
        // A scan can outlast the application object at exit, and then there is nothing to deliver
        // to.
        if (!application) return;
        QMetaObject::invokeMethod(
            application,
            [stop, self, catalog = std::move(catalog)]() mutable {
              // Must come before any use of self. The destructor requests the stop on this same
              // thread, so without a request the widget still exists and cannot go away during the
              // call.
              if (stop->stop_requested()) return;
              self->load_.reset();
              self->setCatalog(std::move(catalog));
            },
            Qt::QueuedConnection);
      });
}

void AppRuleAdder::cancelCatalogLoad() {
  // Empties load_ in the same step, so a second cancel, such as a hide followed by destruction,
  // does nothing.
  if (auto load = std::exchange(load_, nullptr)) load->request_stop();
}

void AppRuleAdder::queryChanged() {
  // New text gives a new ranking, so the selection starts again at the first match.
  selectedIndex_ = 0;
  setSelectionError(std::nullopt);
  refresh();
}

void AppRuleAdder::setSelectionError(std::optional<QString> error) {
  selectionError_ = std::move(error);
  refresh();
}

// Return and the Add button both end here; with no match selected nothing happens.
void AppRuleAdder::addSelected() {
  if (const InstalledApplication* application = selectedApplication()) {
    std::filesystem::path url = application->url;
    addApplications({url});
  }
}

// Looks up each path once and keeps the result until setCatalog clears it, because refresh asks
// again with every keystroke.
std::optional<QIcon> AppRuleAdder::iconFor(const InstalledApplication& application) {
  auto found = icons_.find(application.url);
  if (found == icons_.end()) {
    found = icons_.emplace(application.url, desktopFileIcon(application.url)).first;
  }
  return found->second;
}

void AppRuleAdder::refresh() {
  const std::string queryText = field_->text().toStdString();
  // Until the first scan has arrived there are no matches, whatever the query.
  matches_ = catalog_ ? matches(*catalog_, keys_, queryText, model_.appRules(), search_)
                      : std::vector<std::size_t>{};
  const auto selected = selectedMatch(selectedIndex_, matches_.size());

  // Holds back painting so that the half-built list does not show.
  setUpdatesEnabled(false);
  while (QLayoutItem* item = resultsLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      // Deleted later because refresh can run inside the click of one of these buttons, through
      // addApplications; deleting it at once would destroy the sender during its own signal. Until
      // then the hide above keeps it off the screen.
      widget->deleteLater();
    }
    // takeAt hands over the layout item, which does not own its widget, so the two are freed
    // separately.
    delete item;
  }
  for (std::size_t i = 0; i < matches_.size(); ++i) {
    const InstalledApplication& application = (*catalog_)[matches_[i]];
    // Without a selection the optional is empty and equals no index, so no row is marked.
    auto* button = new AppMatchButton(application, iconFor(application), selected == i);
    // The click handler keeps its own copy of the path instead of a reference into catalog_.
    std::filesystem::path url = application.url;
    connect(button, &QAbstractButton::clicked, this, [this, url] { addApplications({url}); });
    resultsLayout_->addWidget(button);
    // At once, not on the layout's next turn of the event loop: the rows are the results now.
    button->show();
  }
  results_->setVisible(!matches_.empty());
  addButton_->setEnabled(selected.has_value());
  noMatchesLabel_->setVisible(
      showsNoMatches(matches_.size(), catalog_.has_value(), selectionError_.has_value(), queryText));
  errorLabel_->setText(selectionError_.value_or(QString()));
  errorLabel_->setVisible(selectionError_.has_value());
  setUpdatesEnabled(true);
}

}  // namespace qm
