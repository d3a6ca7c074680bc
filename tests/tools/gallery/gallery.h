#pragma once
// The gallery's registry. Each area of views registers its controls from a file of its own in
// this folder (one static `GalleryRegistration`), so areas add pictures without touching the
// others. `ui_gallery --shot <dir>` writes every control, light and dark.

#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <vector>

#include "platform/scheduler.h"

namespace qm::gallery {

struct Control {
  QString name;  // file name stem of its pictures: "<name>-light.png", "<name>-dark.png"
  std::function<QWidget*()> make;
};

// What controls may drive: a manual scheduler and clock when writing pictures, the real ones in
// the interactive window.
struct Context {
  Scheduler& scheduler;
  const Clock& clock;
};

using Section = std::function<std::vector<Control>(Context&)>;

// Registers an area's controls; areas are listed in order of their names.
struct Registration {
  Registration(const char* area, Section section);
};

// Every registered control, area by area.
std::vector<Control> controls(Context& context);

// Widgets side by side or one below the other, at their natural sizes.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 12);
QWidget* column(std::initializer_list<QWidget*> widgets, int spacing = 10);

}  // namespace qm::gallery
