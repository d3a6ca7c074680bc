/*
 * Shows a pairing from invitation to added device, inline or in a dialog. The view keeps no
 * progress of its own: phase() derives what to show from the host's state and the time, and
 * redraw() compares it with what is shown. A change of content rebuilds all the widgets, while a
 * mere passing second only rewrites the countdown. Buttons call the host or the close callback,
 * and the host's changed state comes back through observation as the next phase. The dialog wraps
 * a view in sheet mode, follows its height and maps Return to its default button.
 */
#include "ui/companion/companion_pairing_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <qrencode.h>

#include <algorithm>
#include <memory>

#include "base/unit_format.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/rounded_text_field.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/text_styles.h"
#include "ui/usage/provider_usage_section.h"
#include "ui/controls/view_building.h"

namespace qm {

const QString CompanionPairingView::kBluetoothOffText =
    QStringLiteral("Turn on Bluetooth on this computer to connect a device.");
const QString CompanionPairingView::kBluetoothUnauthorizedText =
    QStringLiteral("Allow Quillmere to use Bluetooth in your system’s Bluetooth settings.");
const QString CompanionPairingView::kBluetoothUnsupportedText = QStringLiteral(
    "Bluetooth isn’t available on this computer. Connecting a device needs the Bluetooth "
    "service and an adapter that supports Bluetooth Low Energy.");

// Gives a text only for the three states the user has to act on or cannot get past. Any other
// state yields nothing, and phase() goes on to the invitation.
std::optional<QString> CompanionPairingView::bluetoothProblem(PeripheralManagerState state) {
  switch (state) {
    case PeripheralManagerState::poweredOff: return kBluetoothOffText;
    case PeripheralManagerState::unauthorized: return kBluetoothUnauthorizedText;
    case PeripheralManagerState::unsupported: return kBluetoothUnsupportedText;
    default: return std::nullopt;
  }
}

namespace {

using Kind = CompanionPairingView::Phase::Kind;

constexpr int kSheetMargin = 24;
constexpr int kSheetSpacing = 16;
constexpr int kInlineSpacing = 12;
constexpr int kColumnSpacing = 12;
constexpr int kInlineColumnsSpacing = 24;
constexpr int kButtonSpacing = 8;
constexpr double kTickSeconds = 1;

QString accessibleQRName() { return QStringLiteral("Pairing QR code"); }

struct QRCodeDeleter {
  // The code is allocated by libqrencode, so it has to be released by that library's own function
  // and not by delete.
  void operator()(QRcode* code) const { QRcode_free(code); }
};

QVBoxLayout* bareColumn(int spacing) {
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

QHBoxLayout* bareRow(int spacing) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

// The phase ignoring the countdown: what decides whether the content must be built anew.
bool sameContent(const CompanionPairingView::Phase& a, const CompanionPairingView::Phase& b) {
  // The remaining seconds are left out on purpose. With them each tick would rebuild the view, and
  // any field in it would lose its focus and cursor. A new field of Phase that changes the content
  // must be added here, or the view will not follow it.
  return a.kind == b.kind && a.approval == b.approval &&
         a.waitingForDevice == b.waitingForDevice && a.text == b.text;
}

}  // namespace

// ---- Decisions.

CompanionPairingView::Phase CompanionPairingView::phase(
    const std::optional<CompanionHost::Approval>& approval,
    const std::optional<CompanionProtocol::Invitation>& invite,
    const std::optional<Uuid>& approvedDevice, PeripheralManagerState bluetooth, Date at) {
  // The first match wins, in this order: approval, approved device, Bluetooth problem, no
  // invitation, expired, code. With 90 seconds left and Bluetooth off, a pending approval still
  // shows the approval, while a bare invitation shows the Bluetooth text.
  Phase result;
  // A pending approval or an approved device counts only with its invitation, and shows even
  // while Bluetooth is off.
  if (approval && invite) {
    // An invitation that ends exactly now has expired: the comparison is strict, as is the test
    // for a positive remainder further down.
    if (invite->expires > at) {
      result.kind = Kind::approval;
      result.approval = approval;
    } else {
      result.kind = Kind::expired;
    }
    return result;
  }
  if (approvedDevice && invite) {
    if (invite->expires > at) {
      result.kind = Kind::waiting;
    } else {
      result.kind = Kind::expired;
      // Makes the expired phase say that the device did not confirm, instead of that the code ran
      // out.
      result.waitingForDevice = true;
    }
    return result;
  }
  if (auto problem = bluetoothProblem(bluetooth)) {
    result.kind = Kind::unavailable;
    result.text = problem->toStdString();
    return result;
  }
  // No invitation with usable Bluetooth reads as finished, whatever ended it. An approval or
  // approved device without an invitation also falls through to here.
  if (!invite) {
    result.kind = Kind::added;
    return result;
  }
  const std::int64_t remaining = wholeSecondsUntil(invite->expires, at);
  if (remaining <= 0) {
    result.kind = Kind::expired;
    return result;
  }
  // The text is the exact content of the QR code. It takes part in sameContent(), so a new
  // invitation with another text rebuilds the code even though the kind stays the same.
  result.kind = Kind::code;
  result.text = invite->text();
  result.remaining = remaining;
  return result;
}

CompanionPairingView::Phase CompanionPairingView::phase(const CompanionHost& host, Date at) {
  return phase(host.approval(), host.invite(), host.approvedDevice(), host.bluetooth(), at);
}

QString CompanionPairingView::countdownText(std::int64_t remaining) {
  return QStringLiteral("Expires in ") + QString::fromStdString(minutesSecondsText(remaining));
}

QImage CompanionPairingView::qrImage(const std::string& text, int side) {
  // The encoder reads a C string: a text with a NUL in it would be cut short, and a code that
  // does not hold the exact text is worse than none.
  if (side <= 0 || text.find('\0') != std::string::npos) return {};
  // Version 0 lets the library pick the smallest code that holds the text, and the last argument
  // keeps upper and lower case apart. A null result, as for a text too long to fit, ends in an
  // empty image.
  std::unique_ptr<QRcode, QRCodeDeleter> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code || code->width <= 0) return {};
  const int width = code->width;
  // One pixel per module; bit 0 of each byte is the module's colour.
  QImage modules(width, width, QImage::Format_Grayscale8);
  // Rows are written through scanLine() because QImage pads each one to a multiple of four bytes:
  // 21 modules take 24 bytes. The library's data has no padding, so module (x, y) is at y * width
  // + x.
  for (int y = 0; y < width; ++y) {
    uchar* line = modules.scanLine(y);
    for (int x = 0; x < width; ++x) line[x] = (code->data[y * width + x] & 1) ? 0 : 255;
  }
  // The code keeps its full side and the white margin is added around it, since scanners need a
  // light border to find the edges. The result is therefore larger than the side asked for.
  QImage image(side + 2 * kQRMargin, side + 2 * kQRMargin, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  // Without smoothing the modules keep hard edges when scaled up; 25 modules on a side of 100
  // become blocks of 4 pixels.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRect(kQRMargin, kQRMargin, side, side), modules);
  return image;
}

// Decides the phase's own button, whether Return presses it, and whether a cancel button stands
// beside it. Only sheet mode has a default button, and "Generate New Code" is not one, so Return
// never starts a new pairing. The phases whose button already closes the view show no cancel
// button.
CompanionPairingView::Buttons CompanionPairingView::buttons(Phase::Kind kind, Mode mode) {
  const bool sheet = mode == Mode::sheet;
  switch (kind) {
    case Kind::approval: return {QStringLiteral("Confirm Device"), sheet, true};
    case Kind::expired: return {QStringLiteral("Generate New Code"), false, true};
    case Kind::unavailable:
    case Kind::added:
      return {sheet ? QStringLiteral("Done") : QStringLiteral("Close Pairing"), sheet, false};
    case Kind::code:
    case Kind::waiting: return {QString(), false, true};
  }
  return {};
}

// ---- The view.

CompanionPairingView::CompanionPairingView(CompanionHost& host, Mode mode,
                                           std::function<void()> close, const Clock& clock,
                                           Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      host_(host),
      mode_(mode),
      close_(std::move(close)),
      clock_(clock),
      layout_(new QVBoxLayout(this)),
      ticker_(scheduler, kTickSeconds, [this] { redraw(); }) {
  if (mode_ == Mode::sheet) {
    layout_->setContentsMargins(kSheetMargin, kSheetMargin, kSheetMargin, kSheetMargin);
    layout_->setSpacing(kSheetSpacing);
  } else {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kInlineSpacing);
  }
  // Builds the first content at once, so the view has its widgets and a size before it is shown.
  // The ticker waits for the show event.
  redraw();
}

// The observation callback captures this view, so it must be called off before the members go.
CompanionPairingView::~CompanionPairingView() { tracker_.cancel(); }

// Called for typing and from outside. The comparison avoids writing back the text just typed,
// which would move the cursor to the end. The confirm button follows the trimmed name, so blanks
// alone do not enable it.
void CompanionPairingView::setDeviceName(const QString& name) {
  deviceName_ = name;
  if (nameField_ && nameField_->text() != name) nameField_->setText(name);
  if (confirmButton_) confirmButton_->setEnabled(!deviceName_.trimmed().isEmpty());
}

void CompanionPairingView::confirmDevice() {
  const QString name = deviceName_.trimmed();
  // Guards calls that do not come from the button: outside the approval phase, or with a blank
  // name, nothing is approved. The host receives the trimmed name, so "  Tablet " arrives as
  // "Tablet".
  if (name.isEmpty() || shown_.kind != Kind::approval) return;
  host_.approve(name.toStdString());
}

void CompanionPairingView::close() {
  if (close_) close_();
}

// Null when the phase has no default button or it is disabled, so a blank name also stops Return
// from confirming.
GraphiteButton* CompanionPairingView::defaultButton() const {
  if (!defaultButton_ || !defaultButton_->isEnabled()) return nullptr;
  return defaultButton_;
}

void CompanionPairingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The countdown stood still while the view was hidden, so it is corrected before the ticker
  // starts.
  redraw();
  updateTicking();
}

void CompanionPairingView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateTicking();
}

void CompanionPairingView::updateTicking() {
  // The timeline runs only while the view can be seen.
  ticker_.setRunning(isVisible());
}

// The one place that brings the view up to date, reached from the ticker, from observation and
// from showing. The phase and the error are read inside track(), since only what is read there is
// watched.
void CompanionPairingView::redraw() {
  // Any change of what the phase or the error was read from redraws at once.
  auto [phase, error] = tracker_.track(
      [this] { return std::make_pair(this->phase(host_, clock_.now()), host_.pairingError()); },
      [this] { redraw(); });
  // The built_ flag forces the first build, even if the first phase happens to equal the default
  // one.
  const bool rebuild = !built_ || !sameContent(phase, shown_);
  // Must be stored before rebuild(), which takes kind, texts and approval from shown_.
  shown_ = std::move(phase);
  if (rebuild) {
    this->rebuild();
    emit rebuilt();
  }
  // Only the code phase creates this label. It is filled here and not where it is made, so
  // building and ticking share one path.
  if (countdown_) {
    countdown_->setText(countdownText(shown_.remaining));
    countdown_->setAccessibleName(countdownText(shown_.remaining));
  }
  // An error comes and goes without a rebuild, so a name being typed stays untouched.
  if (errorLabel_) {
    errorLabel_->setText(error ? qText(*error) : QString());
    errorLabel_->setVisible(error.has_value());
  }
}

// Throws away the whole content and builds it for shown_. It leaves the countdown and the error
// label empty, so redraw() has to fill them afterwards.
void CompanionPairingView::rebuild() {
  built_ = true;
  clearLayout(*layout_);
  // These pointers refer to parts of the old content. Cleared, they tell redraw(), setDeviceName()
  // and defaultButton() that the new phase has no such part.
  nameField_ = nullptr;
  confirmButton_ = nullptr;
  defaultButton_ = nullptr;
  countdown_ = nullptr;
  // Made before the layouts split, because both branches below place it, in different spots.
  errorLabel_ = wrappingLabel(QString(), TextStyle::body, Palette::secondaryText);
  errorLabel_->setVisible(false);

  const bool sheet = mode_ == Mode::sheet;
  const Buttons shownButtons = buttons(shown_.kind, mode_);

  if (sheet) {
    auto* title = new PaletteLabel(QStringLiteral("Add Device"),
                                   styleFont(TextStyle::title2, QFont::Bold), Palette::primaryText);
    setAccessibleElement(title, QAccessible::Heading);
    title->setAccessibleName(title->text());
    layout_->addWidget(title);
  } else {
    layout_->addWidget(symbolTextLabel(QStringLiteral("link"), QStringLiteral("Pair with this computer"),
                                  TextStyle::headline, Palette::primaryText),
                       0, Qt::AlignLeft);
  }

  auto cancelButton = [this, sheet] {
    auto* button = new GraphiteButton(sheet ? QStringLiteral("Cancel")
                                            : QStringLiteral("Cancel Pairing"));
    connect(button, &QAbstractButton::clicked, this, [this] { close(); });
    return button;
  };
  auto phaseButton = [this, &shownButtons]() -> GraphiteButton* {
    // The code and waiting phases have no button of their own; the caller checks for null.
    if (shownButtons.phaseButton.isEmpty()) return nullptr;
    auto* button = new GraphiteButton(shownButtons.phaseButton, shownButtons.phaseButtonIsDefault);
    switch (shown_.kind) {
      case Kind::approval:
        confirmButton_ = button;
        button->setEnabled(!deviceName_.trimmed().isEmpty());
        connect(button, &QAbstractButton::clicked, this, [this] { confirmDevice(); });
        break;
      case Kind::expired:
        // Nothing is redrawn here: the new invitation reaches the view through observation.
        connect(button, &QAbstractButton::clicked, this, [this] { host_.startPairing(); });
        break;
      default: connect(button, &QAbstractButton::clicked, this, [this] { close(); }); break;
    }
    if (shownButtons.phaseButtonIsDefault) defaultButton_ = button;
    return button;
  };

  // The inline code phase has its own layout with the cancel button in the left column. It returns
  // early, which loses nothing, as this phase has no button of its own.
  if (!sheet && shown_.kind == Kind::code) {
    // The instructions and the cancel button beside the code.
    auto* columns = bareRow(kInlineColumnsSpacing);
    auto* left = bareColumn(kColumnSpacing);
    left->addWidget(wrappingLabel(
        QStringLiteral("Tap Pair with Mac on your iPhone or iPad, then scan this code."),
        TextStyle::body, Palette::secondaryText));
    left->addWidget(errorLabel_);
    left->addWidget(cancelButton(), 0, Qt::AlignLeft);
    left->addStretch(1);
    columns->addLayout(left, 1);
    auto* right = bareColumn(kColumnSpacing);
    addCode(*right, kInlineQRSide);
    columns->addLayout(right, 0);
    columns->setAlignment(right, Qt::AlignTop);
    layout_->addLayout(columns);
    return;
  }

  // Has to run before phaseButton(): in the approval phase it sets deviceName_ to the proposed
  // name, and the confirm button takes its enabled state from that. The other way round, the
  // button would follow the name of an earlier approval.
  addPhaseContent();
  layout_->addWidget(errorLabel_);

  auto* row = bareRow(kButtonSpacing);
  // The stretch goes before the buttons in a sheet and after them inline, so they sit at the right
  // in one and at the left in the other.
  if (sheet) row->addStretch(1);
  if (shownButtons.showsCancel) row->addWidget(cancelButton());
  if (GraphiteButton* button = phaseButton()) row->addWidget(button);
  if (!sheet) row->addStretch(1);
  // Takes up spare height above the buttons, which keeps them at the bottom of the sheet.
  if (sheet) layout_->addStretch(1);
  layout_->addLayout(row);
}

// Adds the middle part for the current phase; title, error and buttons belong to rebuild().
void CompanionPairingView::addPhaseContent() {
  switch (shown_.kind) {
    case Kind::approval: {
      // The approval can be read without a check because phase() sets it whenever it picks this
      // kind.
      const CompanionHost::Approval& approval = *shown_.approval;
      // The name comes from the device: plain text, never markup.
      layout_->addWidget(wrappingLabel(QStringLiteral("Connect ") + qText(approval.name) +
                                           QStringLiteral(" to this computer?"),
                                       TextStyle::body, Palette::primaryText));
      nameField_ = new RoundedTextField;
      nameField_->setPlaceholderText(QStringLiteral("Device Name"));
      nameField_->setAccessibleName(QStringLiteral("Device Name"));
      nameField_->setFont(styleFont(TextStyle::body));
      // The field comes into view with the name the device proposed.
      deviceName_ = qText(approval.name);
      nameField_->setText(deviceName_);
      // textEdited reports only the user's typing and not setText(), so setDeviceName() can write
      // to the field without calling itself again.
      connect(nameField_, &QLineEdit::textEdited, this,
              [this](const QString& text) { setDeviceName(text); });
      layout_->addWidget(nameField_);
      break;
    }
    case Kind::expired:
      layout_->addWidget(wrappingLabel(shown_.waitingForDevice
                                           ? QStringLiteral("The device did not confirm the "
                                                            "connection.")
                                           : QStringLiteral("This code expired."),
                                       TextStyle::body, Palette::primaryText));
      break;
    case Kind::unavailable:
      layout_->addWidget(wrappingLabel(qText(shown_.text), TextStyle::body, Palette::primaryText));
      break;
    case Kind::code: {
      // Sheet mode only; inline mode lays the code out beside its instructions.
      auto* column = bareColumn(kColumnSpacing);
      auto* instructions = wrappingLabel(
          QStringLiteral("Open Quillmere on your iPhone or iPad and scan this code."),
          TextStyle::body, Palette::primaryText);
      instructions->setAlignment(Qt::AlignHCenter);
      column->addWidget(instructions);
      addCode(*column, kSheetQRSide);
      layout_->addLayout(column);
      break;
    }
    case Kind::waiting:
      layout_->addWidget(symbolTextLabel(QStringLiteral("circle.dotted"),
                                    QStringLiteral("Waiting for the device to confirm the "
                                                   "connection…"),
                                    TextStyle::body, Palette::secondaryText),
                         0, Qt::AlignLeft);
      break;
    case Kind::added:
      layout_->addWidget(symbolTextLabel(QStringLiteral("checkmark.circle"),
                                    QStringLiteral("Device Added"), TextStyle::body,
                                    Palette::primaryText),
                         0, Qt::AlignLeft);
      break;
  }
}

// Adds the code and the countdown to either layout. If the text cannot be encoded, the code is
// left out and the countdown still appears.
void CompanionPairingView::addCode(QVBoxLayout& column, int side) {
  const QImage image = qrImage(shown_.text, side);
  if (!image.isNull()) {
    auto* code = new QLabel;
    code->setObjectName(QStringLiteral("pairingQRCode"));
    code->setPixmap(QPixmap::fromImage(image));
    // Fixed to the image's own size, so the layout can neither crop the code nor cut into its
    // white margin.
    code->setFixedSize(image.size());
    code->setAccessibleName(accessibleQRName());
    // The code holds the pairing secret: nothing offers to copy or save it.
    code->setContextMenuPolicy(Qt::PreventContextMenu);
    code->setTextInteractionFlags(Qt::NoTextInteraction);
    column.addWidget(code, 0, Qt::AlignHCenter);
  }
  auto* countdown = new UsagePageIndicator;
  countdown->setObjectName(QStringLiteral("pairingCountdown"));
  countdown_ = countdown;
  column.addWidget(countdown, 0, Qt::AlignHCenter);
}

// ---- The sheet.

CompanionPairingSheet::CompanionPairingSheet(CompanionHost& host, const Clock& clock,
                                             Scheduler& scheduler, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Add Device"));
  setModal(true);
  // The view's close action rejects the dialog, so its cancel and "Done" buttons both end it with
  // the rejected result. The view has already built itself once by the time the signal is
  // connected below, so only later rebuilds resize the dialog.
  view_ = new CompanionPairingView(host, CompanionPairingView::Mode::sheet, [this] { reject(); },
                                   clock, scheduler, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  // The width never changes, so only the height has to follow the content.
  setFixedWidth(kWidth);
  // A sheet that showed the code and then learns that Bluetooth cannot be used shrinks to the
  // text, and grows again for a new code.
  // The new parts show on the next turn of the event loop, so the size is taken after them.
  connect(
      view_, &CompanionPairingView::rebuilt, this,
      [this, layout] {
        // A dialog embedded in another widget is sized by its surroundings and must not resize
        // itself.
        if (!isWindow()) return;
        // Makes the layout take in the new widgets before it is measured. Wrapped labels need more
        // lines the narrower they are, so the height is asked for at the fixed width.
        layout->activate();
        const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(kWidth)
                                                       : layout->totalSizeHint().height();
        resize(kWidth, std::max(height, layout->totalMinimumSize().height()));
      },
      Qt::QueuedConnection);
}

void CompanionPairingSheet::keyPressEvent(QKeyEvent* event) {
  const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The keypad's Enter carries the keypad modifier, so that one is ignored. Return with Shift or
  // Control does not count and goes on to QDialog.
  if (isReturn && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (GraphiteButton* button = view_->defaultButton()) button->click();
    // Accepted even when there is no default button, so Return then does nothing and does not
    // reach QDialog's own handling.
    event->accept();
    return;
  }
  // Escape rejects the dialog: Cancel.
  QDialog::keyPressEvent(event);
}

}  // namespace qm
