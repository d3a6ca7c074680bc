/*
 * Walks the user through a blocking test in a dialog that keeps no test state of its own. A static
 * derivation turns the host's test and its device into a Content value: body lines, up to two
 * answer buttons and whether Close shows. redraw() compares that value with the drawn one and
 * rebuilds the widgets only when they differ. Clicks go through perform() to the host, whose
 * observed changes lead back to redraw(). Dismissing the dialog passes through done(), which ends
 * the test; the destructor does so for a sheet destroyed while still visible.
 */
#include "ui/companion/companion_test_sheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "ui/controls/accessibility.h"
#include "ui/controls/graphite_button.h"
#include "ui/controls/palette_label.h"
#include "ui/controls/symbol_text.h"
#include "ui/controls/view_building.h"

namespace qm {

const QString CompanionTestSheet::kTitle = QStringLiteral("Test Blocking");
const QString CompanionTestSheet::kUnavailableText =
    QStringLiteral("The device is no longer available.");

namespace {

using Phase = CompanionHost::TestPhase;
using Line = CompanionTestSheet::Line;
using Span = CompanionTestSheet::Span;
using Button = CompanionTestSheet::Button;
using Action = CompanionTestSheet::Action;

constexpr int kButtonSpacing = 8;
constexpr qreal kWaitingSpacing = 8;

Line paragraph(std::vector<Span> spans, TextStyle style = TextStyle::body,
               DynamicColor color = Palette::primaryText) {
  return Line{Line::Kind::text, std::move(spans), style, color};
}

Line waitingLine(const QString& text) {
  return Line{Line::Kind::waiting, {{text}}, TextStyle::body, Palette::secondaryText};
}

// A sentence with the device's name in bold between `before` and `after`.
Line aboutDevice(const QString& before, const QString& name, const QString& after) {
  // Only the middle span is bold: "On ", "Tablet" and ", open the same app again." make one
  // sentence with Tablet emphasised, and the bold span sends the line down the rich text path in
  // lineView().
  return paragraph({{before}, {name, true}, {after}});
}

Line selectedAppsHint() {
  return paragraph({{QStringLiteral("To check which apps you selected, open Quillmere on the "
                                    "device, tap the settings gear, and look under ")},
                    {QStringLiteral("Blocked Apps"), true},
                    {QStringLiteral(".")}},
                   TextStyle::callout, Palette::secondaryText);
}

Line reconnectHint() {
  return paragraph(
      {{QStringLiteral("Reopen Quillmere on your iPhone or iPad and wait for it to reconnect. You "
                       "can switch apps, go to the Home Screen, or lock your device. Leave "
                       "Quillmere in the App Switcher so it can receive Bluetooth updates in the "
                       "background. Swiping its card up stops those updates.")}},
      TextStyle::body, Palette::secondaryText);
}

// Titles are decoded as UTF-8 because some contain a typographic apostrophe, as in "I Don’t See
// It".
Button button(const char* title, Action action, bool enabled = true) {
  return Button{QString::fromUtf8(title), action, enabled};
}

// Waiting and passed lines return early with a symbol beside their plain text, so a bold span in
// them would lose its emphasis. Only text lines reach the label below.
QWidget* lineView(const Line& line) {
  switch (line.kind) {
    case Line::Kind::waiting:
      return symbolTextLabel(QStringLiteral("circle.dotted"), line.plainText(), line.style,
                             line.color, kWaitingSpacing);
    case Line::Kind::passed:
      return symbolTextLabel(QStringLiteral("checkmark.circle"), line.plainText(), line.style,
                             line.color);
    case Line::Kind::text: break;
  }
  auto* label = wrappingLabel(QString(), line.style, line.color);
  if (line.hasBold()) {
    // Every run is escaped: a device name such as "<b>x</b>" shows as typed.
    label->setTextFormat(Qt::RichText);
    label->setText(line.richText());
    // Assistive technology gets the sentence without the markup and escapes that the label text
    // carries.
    label->setAccessibleName(line.plainText());
  } else {
    label->setText(line.plainText());
  }
  return label;
}

}  // namespace

QString CompanionTestSheet::Line::plainText() const {
  QString text;
  for (const Span& span : spans) text += span.text;
  return text;
}

QString CompanionTestSheet::Line::richText() const {
  QString text;
  for (const Span& span : spans) {
    // Escaping comes before the tags are added, so the only markup in the result is the <b> pair
    // written here. A bold span "A<B" becomes "<b>A&lt;B</b>".
    const QString escaped = span.text.toHtmlEscaped();
    text += span.bold ? QStringLiteral("<b>") + escaped + QStringLiteral("</b>") : escaped;
  }
  return text;
}

bool CompanionTestSheet::Line::hasBold() const {
  for (const Span& span : spans) {
    if (span.bold) return true;
  }
  return false;
}

// Uses nothing but its arguments, so equal inputs give equal content and redraw() can compare
// results. Every phase adds at least one body line. Phases that wait for the device or for saving
// offer no answer button, which leaves Close as the only control.
CompanionTestSheet::Content CompanionTestSheet::content(
    const std::optional<CompanionHost::Test>& test, const CompanionHost::Device* device) {
  Content result;
  // Either one missing is enough: a test whose device has left the list shows the same text as no
  // test at all, with Close still offered.
  if (!test || !device) {
    result.body.push_back(
        paragraph({{kUnavailableText}}, TextStyle::body, Palette::secondaryText));
    return result;
  }
  const QString name = qText(device->name);
  // Gates only the buttons that begin a run, Start Blocking and Try Again. They stay visible but
  // disabled, while the answers to a running test remain enabled.
  const bool canTest = device->canTest();
  switch (test->phase) {
    case Phase::checkingAutomatic:
      result.body.push_back(
          waitingLine(QStringLiteral("Syncing the current blocking status with the device…")));
      break;
    case Phase::confirmingAutomaticShield:
      // Every reason other than needsInput gets the second sentence, including an absent one if
      // the field is optional.
      result.body.push_back(paragraph(
          {{test->automaticReason == CompanionBlockingReason::needsInput
                ? QStringLiteral("An agent needs your input, so automatic blocking is active.")
                : QStringLiteral("No agent is working, so automatic blocking is active.")}}));
      result.body.push_back(aboutDevice(
          QStringLiteral("On "), name,
          QStringLiteral(", open one of your selected apps. Do you see the Quillmere block "
                         "screen?")));
      result.body.push_back(selectedAppsHint());
      result.secondary = button("I Don’t See It", Action::failNoShield);
      result.primary = button("I See the Block Screen", Action::confirmShield);
      break;
    case Phase::preparing:
      result.body.push_back(
          waitingLine(QStringLiteral("Waiting for the device to unblock your selected apps…")));
      break;
    case Phase::instructions:
      result.body.push_back(
          aboutDevice(QStringLiteral("On "), name,
                      QStringLiteral(", open one of the apps you selected. Then start blocking "
                                     "here.")));
      result.primary = button("Start Blocking", Action::startBlocking, canTest);
      break;
    case Phase::starting:
      result.body.push_back(
          waitingLine(QStringLiteral("Waiting for the device to confirm blocking…")));
      break;
    case Phase::blocking:
      // This phase has two steps. Until the block screen is confirmed the sheet asks whether it
      // can be seen; once sawShield is set, the same phase offers End Blocking instead.
      if (test->sawShield) {
        result.body.push_back(aboutDevice(
            QStringLiteral("End blocking to check that the app opens again on "), name,
            QStringLiteral(".")));
        result.primary = button("End Blocking", Action::endBlocking);
      } else {
        result.body.push_back(aboutDevice(
            QStringLiteral("On "), name,
            QStringLiteral(", look for the Quillmere screen. If the app is still open, go to the "
                           "Home Screen and open it again.")));
        result.secondary = button("I Don’t See It", Action::failNoShield);
        result.primary = button("I See the Block Screen", Action::confirmShield);
      }
      break;
    case Phase::ending:
      result.body.push_back(
          waitingLine(QStringLiteral("Waiting for the device to confirm that blocking is off…")));
      break;
    case Phase::verifying:
      result.body.push_back(
          aboutDevice(QStringLiteral("On "), name, QStringLiteral(", open the same app again.")));
      result.secondary = button("Still Blocked", Action::failStillBlocked);
      result.primary = button("It Opened", Action::confirmReopened);
      break;
    case Phase::finishing:
      result.body.push_back(waitingLine(QStringLiteral("Saving the result…")));
      break;
    case Phase::passed:
      result.body.push_back(Line{Line::Kind::passed,
                                 {{QStringLiteral("Blocking test passed")}},
                                 TextStyle::body,
                                 Palette::success});
      result.primary = button("Done", Action::dismiss);
      // Done takes the place of Close.
      result.showsClose = false;
      break;
    case Phase::failed:
      // The error text is optional; without it the hint below is the whole body.
      if (test->error) {
        result.body.push_back(
            paragraph({{qText(*test->error)}}, TextStyle::body, Palette::warning));
      }
      // A lost link, or a device that has not reported since, wants reconnecting first.
      result.body.push_back(test->connectionInterrupted || !device->status ? reconnectHint()
                                                                           : selectedAppsHint());
      result.primary = button("Try Again", Action::retry, canTest);
      break;
  }
  return result;
}

// Finds the test's device by id and leaves the pointer null when there is no test or no match,
// which the other overload turns into the unavailable text.
CompanionTestSheet::Content CompanionTestSheet::content(const CompanionHost& host) {
  const std::optional<CompanionHost::Test>& test = host.test();
  const CompanionHost::Device* device = nullptr;
  if (test) {
    for (const CompanionHost::Device& listed : host.devices()) {
      if (listed.id == test->device) device = &listed;
    }
  }
  return content(test, device);
}

CompanionTestSheet::CompanionTestSheet(CompanionHost& host, QWidget* parent)
    : QDialog(parent), host_(host) {
  setWindowTitle(kTitle);
  setModal(true);
  // With the width fixed, longer sentences wrap and phases differ only in height.
  setFixedWidth(kWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kSpacing);
  auto* title =
      new PaletteLabel(kTitle, styleFont(TextStyle::title2, QFont::Bold), Palette::primaryText);
  setAccessibleElement(title, QAccessible::Heading);
  title->setAccessibleName(kTitle);
  layout->addWidget(title);
  body_ = new QVBoxLayout;
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(kSpacing);
  layout->addLayout(body_);
  // The stretch takes spare height between body and buttons, keeping the button row at the bottom.
  layout->addStretch(1);
  buttons_ = new QHBoxLayout;
  buttons_->setContentsMargins(0, 0, 0, 0);
  buttons_->setSpacing(kButtonSpacing);
  layout->addLayout(buttons_);
  // Must come last: the first draw fills body_ and buttons_, which have to exist by then.
  redraw();
}

CompanionTestSheet::~CompanionTestSheet() {
  // Cancelled first, so that changes made by endTest() below cannot call redraw() on a sheet being
  // destroyed. After a normal close the dialog is already hidden, so the test is not ended a
  // second time.
  tracker_.cancel();
  // A sheet taken down while on screen ends its test like any other close.
  if (isVisible()) host_.endTest();
}

void CompanionTestSheet::perform(Action action) {
  switch (action) {
    // reject() leads to done(), so the Close and Done buttons end the test by the same path as
    // Escape.
    case Action::dismiss: reject(); break;
    case Action::failNoShield:
      host_.failTest(CompanionHost::kTestNoShieldText, false);
      break;
    case Action::failStillBlocked:
      host_.failTest(CompanionHost::kTestStillBlockedText, false);
      break;
    case Action::confirmShield: host_.confirmShield(); break;
    case Action::startBlocking: host_.startBlocking(); break;
    case Action::endBlocking: host_.endBlocking(); break;
    case Action::confirmReopened: host_.confirmReopened(); break;
    case Action::retry: host_.retryTest(); break;
  }
}

// endTest() runs before the base class hides the dialog and emits finished, so handlers of that
// signal run after it.
void CompanionTestSheet::done(int result) {
  // Closing by any means returns the device to its normal decision.
  host_.endTest();
  QDialog::done(result);
}

void CompanionTestSheet::keyPressEvent(QKeyEvent* event) {
  const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The keypad's Enter carries KeypadModifier, so that flag is masked out; Return with Shift or
  // Control goes on to QDialog. A plain Return is accepted even when the primary button is absent
  // or disabled, which keeps it from QDialog's own default button handling.
  if (isReturn && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (primaryButton_ && primaryButton_->isEnabled()) primaryButton_->click();
    event->accept();
    return;
  }
  // Escape rejects the dialog: Close.
  QDialog::keyPressEvent(event);
}

void CompanionTestSheet::redraw() {
  // The host is read inside the tracked function, and a later change calls redraw() again.
  // Tracking is set up before the comparison, so the early return below still leaves it in place.
  Content next = tracker_.track([this] { return content(host_); }, [this] { redraw(); });
  // Host changes that do not alter the content leave the existing buttons and their focus alone.
  // drawn_ makes the first pass build the widgets whatever the initial shown_ holds.
  if (drawn_ && next == shown_) return;
  drawn_ = true;
  shown_ = std::move(next);

  clearLayout(*body_);
  for (const Line& line : shown_.body) body_->addWidget(lineView(line));

  clearLayout(*buttons_);
  // The old button went with the cleared row. Without this reset, Return in a phase that has no
  // primary button would use a stale pointer.
  primaryButton_ = nullptr;
  buttons_->addStretch(1);
  auto add = [this](const Button& shown, bool prominent) {
    auto* widget = new GraphiteButton(shown.title, prominent);
    widget->setEnabled(shown.enabled);
    // Copied for the click handler, because the parameter may refer to the temporary Close button
    // or to shown_, which the next redraw replaces.
    const Action action = shown.action;
    connect(widget, &QAbstractButton::clicked, this, [this, action] { perform(action); });
    buttons_->addWidget(widget);
    return widget;
  };
  // After the leading stretch the buttons sit at the trailing edge in the order Close, secondary,
  // primary. Only the primary one is prominent and remembered for Return.
  if (shown_.showsClose) add(Button{QStringLiteral("Close"), Action::dismiss}, false);
  if (shown_.secondary) add(*shown_.secondary, false);
  if (shown_.primary) primaryButton_ = add(*shown_.primary, true);
}

}  // namespace qm
