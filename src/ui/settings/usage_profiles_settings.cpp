/*
 * Shows the model's usage profiles as a column of rows and lets the user add or remove one. Adding
 * runs from the menu through `chooseFolder`, the folder dialog and `folderChosen` to the model;
 * removing runs from a row's button to the model. Neither path touches the rows: the model's
 * `usageProfilesChanged` signal leads to `redraw`, which builds them anew from the model's list.
 * The tool picked in the menu waits in `provider_` until the dialog finishes.
 */
#include "ui/settings/usage_profiles_settings.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "base/files.h"
#include "policy/app_model.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/provider_app_icon.h"
#include "ui/controls/symbols.h"
#include "ui/controls/text_styles.h"

namespace qm {

namespace {

// A symbol as a button without chrome, in the accent colour.
class SymbolButton final : public QAbstractButton {
 public:
  SymbolButton(const QString& symbol, QWidget* parent) : QAbstractButton(parent), symbol_(symbol) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

  QSize sizeHint() const override {
    // The 4 extra pixels are the 2-pixel margin `paintEvent` leaves on each side: a symbol size of
    // 16 gives a square of 20, in which the symbol gets 16 again. The two numbers have to change
    // together.
    int side = qRound(symbolSize(styleFont(TextStyle::callout))) + 4;
    return QSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = Palette::accent();
    if (isDown()) color.setAlphaF(0.7f);
    drawSymbol(painter, QRectF(rect()).adjusted(2, 2, -2, -2), symbol_.toStdString(),
               QFont::Normal, QBrush(color));
    // The custom painting draws no style focus frame, so this ring is what shows keyboard focus.
    // Insetting by half a pixel keeps the 1-pixel line wholly inside the widget, where it is not
    // clipped.
    if (hasFocus()) {
      painter.setPen(QPen(Palette::accent(), 1));
      painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }

 private:
  QString symbol_;
};

}  // namespace

// --- Row -----------------------------------------------------------------------------------------

QString UsageProfileRow::iconProvider(UsageLimitProbeProvider provider) {
  // Every provider other than `codex` falls to "Claude", so a further enum value needs its own
  // case here.
  return provider == UsageLimitProbeProvider::codex ? QStringLiteral("Codex")
                                                    : QStringLiteral("Claude");
}

QString UsageProfileRow::folderName(const UsageProfile& profile) {
  return QString::fromStdString(lastPathComponent(profile.directory.string()));
}

UsageProfileRow::UsageProfileRow(AppModel& model, UsageProfile profile, QWidget* parent)
    : QWidget(parent), profile_(std::move(profile)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kSpacing);
  // The constructor's `profile` has been moved from by now; the body has to read `profile_`.
  row->addWidget(new ProviderAppIcon(iconProvider(profile_.provider), kIconSize, std::nullopt, this),
                 0, Qt::AlignVCenter);
  const QString name = folderName(profile_);
  name_ = new PaletteLabel(name, styleFont(TextStyle::callout), Palette::primaryText, this);
  name_->setElideMode(Qt::ElideMiddle);
  // Two folders can share their last component, such as `/a/.codex` and `/b/.codex`; the tooltip
  // then tells the rows apart.
  name_->setToolTip(QString::fromStdString(profile_.directory.string()));
  name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  row->addWidget(name_, 1, Qt::AlignVCenter);
  auto* remove = new SymbolButton(QStringLiteral("minus.circle"), this);
  remove->setAccessibleName(QStringLiteral("Remove ") + name);
  remove->setToolTip(QStringLiteral("Remove profile"));
  // The row goes with the model's change; the removal runs once the click is over.
  connect(remove, &QAbstractButton::clicked, this, [&model, profile = profile_, this] {
    // The queued call carries its own copy of the profile. With the row as its context, Qt drops
    // the call if the row is destroyed before it runs. The model is held by reference and has to
    // outlive the row.
    QMetaObject::invokeMethod(
        this, [&model, profile] { model.removeUsageProfile(profile); }, Qt::QueuedConnection);
  });
  row->addWidget(remove, 0, Qt::AlignVCenter);
  remove_ = remove;
}

// --- Section -------------------------------------------------------------------------------------

UsageProfilesSettings::UsageProfilesSettings(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  auto* header = new QHBoxLayout;
  header->addWidget(new PaletteLabel(QStringLiteral("Usage profiles"),
                                     styleFont(TextStyle::headline), Palette::primaryText, this));
  header->addStretch(1);
  add_ = new GraphiteButton(QStringLiteral("Add profile"), false, this);
  add_->setSymbol(QStringLiteral("plus"));
  menu_ = new QMenu(this);
  menu_->addAction(QStringLiteral("Codex"), this,
                   [this] { chooseFolder(UsageLimitProbeProvider::codex); });
  menu_->addAction(QStringLiteral("Claude Code"), this,
                   [this] { chooseFolder(UsageLimitProbeProvider::claude); });
  // `popup` returns at once and the menu's actions report the choice later. The point is the
  // button's lower left corner: for a button 30 high, (0, 30) in its own coordinates.
  connect(add_, &QAbstractButton::clicked, this,
          [this] { menu_->popup(add_->mapToGlobal(QPoint(0, add_->height()))); });
  header->addWidget(add_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  auto* caption = new PaletteLabel(
      QStringLiteral("Choose the configuration folder for an additional signed-in profile."),
      styleFont(TextStyle::caption), Palette::secondaryText, this);
  caption->setWordWrap(true);
  column->addWidget(caption);

  rowColumn_ = new QVBoxLayout;
  rowColumn_->setSpacing(kSpacing);
  column->addLayout(rowColumn_);

  connect(&model_, &AppModel::usageProfilesChanged, this, &UsageProfilesSettings::redraw);
  // The signal reports only later changes, so the first rows are filled in here. `rowColumn_` has
  // to exist by now.
  redraw();
}

void UsageProfilesSettings::chooseFolder(UsageLimitProbeProvider provider) {
  // Set before the check for an open chooser, so a second call while one is open changes the tool
  // its folder will be added for: Codex, then Claude Code, then accepting adds a Claude Code
  // profile.
  provider_ = provider;
  if (chooser_) return;
  auto* chooser = new QFileDialog(this, QStringLiteral("Choose a configuration folder"));
  chooser->setFileMode(QFileDialog::Directory);
  chooser->setOption(QFileDialog::ShowDirsOnly, true);
  // The agents' configuration folders are hidden ones (".codex", ".claude-work").
  chooser->setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
  chooser->setDirectory(QString::fromStdString(homeDirectory().string()));
  // The dialog deletes itself on closing, so `chooser_` must be cleared in the `finished` handler
  // or it would dangle.
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  chooser_ = chooser;
  connect(chooser, &QFileDialog::finished, this, [this, chooser](int result) {
    // `finished` comes for accepting and cancelling alike. A dialog that is no longer the current
    // one is ignored.
    if (chooser_ != chooser) return;
    chooser_ = nullptr;
    QStringList chosen = chooser->selectedFiles();
    if (result == QDialog::Accepted && chosen.size() == 1) {
      folderChosen(std::filesystem::path(chosen.front().toStdString()));
    } else {
      folderChosen(std::nullopt);
    }
  });
  // Returns at once; the result arrives through `finished`.
  chooser->open();
}

void UsageProfilesSettings::folderChosen(const std::optional<std::filesystem::path>& folder) {
  if (folder) model_.addUsageProfile(provider_, *folder);
}

void UsageProfilesSettings::redraw() {
  // A row may be inside its own removal click; it goes once that is over.
  for (UsageProfileRow* row : rows_) {
    // `deleteLater` leaves the old row alive until control returns to the event loop. Hiding it
    // and taking it out of the layout keeps it from showing among the new rows meanwhile.
    row->hide();
    rowColumn_->removeWidget(row);
    row->deleteLater();
  }
  // Drops the pointers to the rows about to be deleted, so `rows()` lists just the new ones, in
  // the model's order.
  rows_.clear();
  for (const UsageProfile& profile : model_.usageProfiles()) {
    auto* row = new UsageProfileRow(model_, profile, this);
    rowColumn_->addWidget(row);
    rows_.push_back(row);
  }
}

}  // namespace qm
