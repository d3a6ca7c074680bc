#pragma once
// The sheet in which the user runs the guided blocking test for one paired device: for the
// test's current phase, one instruction or waiting line and at most two buttons that call the
// host's test operations. It keeps no state: it reads the host's test and device list through
// observation and redraws at once when they change.
//
// Closing the sheet by any means (Close, Done, Escape, or the presenter closing it) ends the test
// through the host, which returns the device to its normal decision. The presenter starts the
// test (`CompanionHost::startTest`) and shows the sheet when a test is present afterwards.
// Main thread only.

#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

#include "companion/companion_host.h"
#include "platform/observable.h"
#include "ui/controls/palette.h"
#include "ui/controls/text_styles.h"

class QVBoxLayout;
class QHBoxLayout;

namespace qm {

class GraphiteButton;

class CompanionTestSheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 420;
  static constexpr int kMargin = 24;
  static constexpr int kSpacing = 16;
  static const QString kTitle;
  static const QString kUnavailableText;

  // A run of a body line; `bold` runs show in bold (a device name, a setting's name).
  struct Span {
    QString text;
    bool bold = false;

    friend bool operator==(const Span&, const Span&) = default;
  };

  struct Line {
    enum class Kind {
      text,     // a paragraph
      waiting,  // an activity indicator, then the text
      passed    // the "checkmark.circle" symbol, then the text
    };
    Kind kind = Kind::text;
    std::vector<Span> spans;
    TextStyle style = TextStyle::body;
    DynamicColor color = Palette::primaryText;

    // The text as read, without emphasis.
    QString plainText() const;
    // The text as rich text: every run escaped, the bold ones in <b>.
    QString richText() const;
    bool hasBold() const;

    friend bool operator==(const Line&, const Line&) = default;
  };

  // What a button does.
  enum class Action {
    dismiss,          // Close, Done: closes the sheet (which ends the test)
    failNoShield,     // I Don’t See It
    failStillBlocked, // Still Blocked
    confirmShield,    // I See the Block Screen
    startBlocking,
    endBlocking,
    confirmReopened,  // It Opened
    retry             // Try Again
  };

  struct Button {
    QString title;
    Action action = Action::dismiss;
    bool enabled = true;

    friend bool operator==(const Button&, const Button&) = default;
  };

  struct Content {
    std::vector<Line> body;
    std::optional<Button> secondary;
    std::optional<Button> primary;  // the default action (Return)
    bool showsClose = true;

    friend bool operator==(const Content&, const Content&) = default;
  };

  // What the sheet shows for `test` and the listed entry of its device (null when the device is
  // not listed).
  static Content content(const std::optional<CompanionHost::Test>& test,
                         const CompanionHost::Device* device);
  // The same over the host's properties.
  static Content content(const CompanionHost& host);

  // `host` must outlive the sheet.
  explicit CompanionTestSheet(CompanionHost& host, QWidget* parent = nullptr);
  ~CompanionTestSheet() override;

  const Content& shownContent() const { return shown_; }
  // Runs what a button with `action` does.
  void perform(Action action);

  // Ends the test through the host before the sheet closes.
  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void redraw();

  CompanionHost& host_;
  QVBoxLayout* body_;
  QHBoxLayout* buttons_;
  Content shown_;
  bool drawn_ = false;
  GraphiteButton* primaryButton_ = nullptr;
  ObservationTracker tracker_;
};

}  // namespace qm
