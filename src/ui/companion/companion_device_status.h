#pragma once
// The connection state of one paired device as a small caption: a symbol and a text in the
// secondary colour, followed by a mini activity indicator while the link is changing. Used by the
// device rows of the settings and by the device list of the setup's mobile step. Read by
// assistive technology as one element named by the text.

#include <QString>
#include <QWidget>

#include "companion/companion_host.h"

namespace qm {

class SymbolTextView;

class CompanionDeviceStatus : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 6;

  // What the label shows for one connection state.
  struct Content {
    QString text;    // "Connected", "Connected, reconnecting", "Disconnected", …
    QString symbol;  // "link" while connected or reconnecting, else "link.badge.plus"
    bool showsActivity = false;  // reconnecting and connecting

    friend bool operator==(const Content&, const Content&) = default;
  };
  static Content content(CompanionHost::ConnectionStatus status);

  explicit CompanionDeviceStatus(CompanionHost::ConnectionStatus status,
                                 QWidget* parent = nullptr);

  CompanionHost::ConnectionStatus status() const { return status_; }
  void setStatus(CompanionHost::ConnectionStatus status);

  SymbolTextView* label() const { return label_; }
  // Shown only while the link is changing.
  QWidget* activityIndicator() const { return activity_; }

 private:
  void redraw();

  CompanionHost::ConnectionStatus status_;
  SymbolTextView* label_;
  QWidget* activity_;
};

}  // namespace qm
