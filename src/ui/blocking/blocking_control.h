#pragma once
// One blocking channel of the central model: its switch and pause (`BlockingPauseControl`), a
// status line saying why the channel blocks or not, and, when the embedding view handles it, a
// link that mends the channel's issue. `SettingsBlockingControls` shows one or two channels in
// the settings' columns, without issue links. Both follow the model and redraw after it changes;
// neither keeps blocking state of its own. Main thread only.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "platform/observable.h"
#include "policy/blocking_channel.h"
#include "policy/blocking_issue.h"
#include "policy/blocking_pause.h"
#include "ui/blocking/blocking_pause_control.h"

namespace qm {

class AppModel;
class LinkButton;
class PaletteLabel;
class SettingsBlockingColumns;

class BlockingControl : public QWidget {
  Q_OBJECT

 public:
  using IssueAction = std::function<void(const BlockingIssue& issue)>;

  static constexpr int kSpacing = 6;
  static constexpr int kLinkMinimumHeight = 24;

  // The channel's texts: "Block Websites", "Pause Website Blocking", "Sites paused", "Resume
  // website blocking now" and their app counterparts.
  static BlockingPauseControl::Texts texts(BlockingChannel channel);
  // The issue's message for the channel, or the reason text when there is no issue.
  static QString statusLine(const std::optional<BlockingIssue>& issue, BlockingChannel channel,
                            std::string_view reasonText);
  // The issue's action title; absent without an issue or without a handler for it.
  static std::optional<QString> linkTitle(const std::optional<BlockingIssue>& issue,
                                          BlockingChannel channel, bool hasHandler);

  // What the control shows of the model.
  struct State {
    bool isEnabled = false;
    std::optional<ActiveBlockingPause> pause;
    std::optional<BlockingIssue> issue;
    std::string reasonText;

    friend bool operator==(const State&, const State&) = default;
  };
  static State state(const AppModel& model, BlockingChannel channel);

  // Follows `model`, which must outlive the control. Without `onIssueAction` issues are shown as
  // text only.
  BlockingControl(AppModel& model, BlockingChannel channel, IssueAction onIssueAction = {},
                  QWidget* parent = nullptr);

  BlockingChannel channel() const { return channel_; }
  const State& shownState() const { return state_; }
  BlockingPauseControl* pauseControl() const { return pauseControl_; }
  PaletteLabel* statusLabel() const { return status_; }
  // Shown only while there is an issue and a handler.
  LinkButton* issueLink() const { return link_; }

 signals:
  // The status line reads another text.
  void statusLineChanged();

 private:
  void follow();
  void show(State state);

  AppModel& model_;
  BlockingChannel channel_;
  IssueAction onIssueAction_;
  State state_;
  BlockingPauseControl* pauseControl_;
  PaletteLabel* status_;
  LinkButton* link_;
  ObservationTracker tracker_;
  bool followPending_ = false;
};

// The settings' blocking controls: `primary` in the first column and, when given, `secondary` in
// the second; a single control keeps the width of one of two columns.
class SettingsBlockingControls : public QWidget {
  Q_OBJECT

 public:
  SettingsBlockingControls(AppModel& model, BlockingChannel primary,
                           std::optional<BlockingChannel> secondary = std::nullopt,
                           QWidget* parent = nullptr);

  BlockingControl* primaryControl() const { return primary_; }
  // Null with one column.
  BlockingControl* secondaryControl() const { return secondary_; }
  SettingsBlockingColumns* columns() const { return columns_; }

 private:
  BlockingControl* primary_;
  BlockingControl* secondary_ = nullptr;
  SettingsBlockingColumns* columns_;
};

}  // namespace qm
