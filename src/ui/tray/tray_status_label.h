#pragma once
// The tray item's status label: the mark of the model's menu-bar state, read by assistive
// technology as "Quillmere: " and the state's title, with the title alone as its tooltip. It
// lives as long as the application and watches the model's overview requests: each new request,
// and the one pending when the label is made, shows the main window. Main thread only.

#include <QIcon>
#include <QObject>
#include <QString>

#include <optional>

#include "base/uuid.h"
#include "policy/app_model.h"
#include "ui/tray/tray_mark.h"

class QSystemTrayIcon;

namespace qm {

class ApplicationShell;

class TrayStatusLabel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kAccessibilityPrefix = "Quillmere: ";

  struct Content {
    ObservedSessionSummary::MenuBarStatus status = ObservedSessionSummary::MenuBarStatus::inactive;
    QString accessibilityLabel;
    QString toolTip;
    friend bool operator==(const Content&, const Content&) = default;
  };
  static Content content(const AppModel::MenuBarLabel& label);

  // `model` and `shell` (and `tray`, when given, which shows the label) must outlive the label.
  TrayStatusLabel(AppModel& model, ApplicationShell& shell, QSystemTrayIcon* tray = nullptr,
                  QObject* parent = nullptr);

  const Content& shown() const { return shown_; }
  // The mark of the shown status as the tray draws it: the symbolic theme icon where one is
  // named and installed, else the glyph in the current style.
  QIcon icon() const;

  // How the glyph is drawn for the desktop's panels; the dark glyph with its edge until told.
  void setGlyphStyle(TrayGlyphStyle style);
  TrayGlyphStyle glyphStyle() const { return glyphStyle_; }
  // The application's icon name, whose symbolic badge icons the tray is handed where the tray's
  // host recolours them; empty (the default) hands it pixels.
  void setSymbolicIconName(const QString& iconName);

  // Shows the main window for a new request; nothing for none.
  void showOverview(const std::optional<Uuid>& request);

 private:
  void redraw();

  AppModel& model_;
  ApplicationShell& shell_;
  QSystemTrayIcon* tray_;
  Content shown_;
  TrayGlyphStyle glyphStyle_ = TrayGlyphStyle::darkWithEdge;
  QString symbolicIconName_;
};

}  // namespace qm
