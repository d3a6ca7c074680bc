/*
 * Collects the control factories that each area registers at startup, hands them out as one list
 * in order of area name, and provides the row and column boxes that pictures are laid out with.
 */
#include "gallery/gallery.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <map>
#include <string>

namespace qm::gallery {

namespace {

std::map<std::string, Section>& sections() {
  // Created on first use, so registrations from other files work whatever order their static
  // objects are initialized in.
  static std::map<std::string, Section> registered;
  return registered;
}

}  // namespace

Registration::Registration(const char* area, Section section) {
  // A second registration under the same area name replaces the first.
  sections()[area] = std::move(section);
}

std::vector<Control> controls(Context& context) {
  std::vector<Control> all;
  for (auto& [area, section] : sections()) {
    for (Control& control : section(context)) all.push_back(std::move(control));
  }
  return all;
}

QWidget* row(std::initializer_list<QWidget*> widgets, int spacing) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* widget : widgets) layout->addWidget(widget, 0, Qt::AlignVCenter);
  layout->addStretch();
  return box;
}

QWidget* column(std::initializer_list<QWidget*> widgets, int spacing) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* widget : widgets) layout->addWidget(widget);
  return box;
}

}  // namespace qm::gallery
