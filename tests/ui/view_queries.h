#pragma once
// What a view shows, asked the way a person reads it: a text on screen, a button by its title.

#include <QCoreApplication>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

#include "ui/controls/graphite_button.h"
#include "ui/controls/symbol_text.h"

namespace qm::test {

// A shown label or symbol label of `view` reads `text`. Lets posted work run first: rows added to
// a shown view show from the event loop.
inline bool showsText(const QWidget& view, const QString& text) {
  QCoreApplication::processEvents();
  for (auto* label : view.findChildren<QLabel*>()) {
    if (label->text() == text && label->isVisibleTo(&view)) return true;
  }
  for (auto* symbolLabel : view.findChildren<SymbolTextView*>()) {
    if (symbolLabel->textLayout().text == text && symbolLabel->isVisibleTo(&view)) return true;
  }
  return false;
}

// The button of `view` titled `title`; null when there is none.
inline GraphiteButton* findButton(const QWidget& view, const QString& title) {
  for (auto* button : view.findChildren<GraphiteButton*>()) {
    if (button->text() == title) return button;
  }
  return nullptr;
}

// The titles of the primary (prominent) buttons `view` shows, in the order they were made.
inline std::vector<std::string> shownPrimaryButtons(const QWidget& view) {
  std::vector<std::string> titles;
  for (auto* button : view.findChildren<GraphiteButton*>()) {
    if (button->prominent() && button->isVisibleTo(&view)) {
      titles.push_back(button->text().toStdString());
    }
  }
  return titles;
}

}  // namespace qm::test
