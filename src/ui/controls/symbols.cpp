/*
 * Turns a symbol name into a mask and paints that mask in a brush. drawSymbol asks symbolCoverage
 * for the mask in device pixels, fills a temporary image with the brush and keeps it only where
 * the mask has ink. symbolCoverage looks the name up in a constant table, then in an
 * application-wide cache, and renders only on a miss: the theme icon first when allowed, otherwise
 * the table's SVG drawing. Both routes end in the same form, black pixels whose alpha is the ink.
 * The font weight changes the SVG strokes, while a theme icon keeps its own.
 */
#include "ui/controls/symbols.h"

#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>

#include <array>
#include <cmath>

#include "platform/application_scoped.h"

namespace qm {

namespace {

// Shapes used by more than one symbol.
#define QM_CIRCLE "<circle cx='10' cy='10' r='8'/>"
// Path data only, without element or quotes, so each user must open and close the d attribute
// itself. The closing Z lets a user append further strokes that begin with their own M.
#define QM_HAND                                                                         \
  "M5.8 12.5V5.7A1.2 1.2 0 0 1 8.2 5.7V4.2A1.2 1.2 0 0 1 10.6 4.2V5A1.2 1.2 0 0 1 13 5" \
  "V7.2A1.2 1.2 0 0 1 15.4 7.2V12.5C15.4 15.8 13.4 18 10.6 18H9.8C8 18 6.9 17.2 6 15.9" \
  "L3.3 12.3A1.2 1.2 0 0 1 5.2 10.9L5.8 11.7Z"
#define QM_HAND_OUTLINE "<path d='" QM_HAND "M8.2 5.7V10M10.6 5V10M13 7.2V10'/>"
// The finger lines are white strokes over the black shape, so they become gaps in the ink. They
// must follow the filled path, since later SVG elements paint over earlier ones.
#define QM_HAND_FILLED                        \
  "<path d='" QM_HAND "' fill='#000'/>"       \
  "<path d='M8.2 7V10.5M10.6 6.5V10.5M13 8.5V10.5' stroke='#fff' stroke-width='1'/>"
// The wide white line comes first and clears a channel through whatever was drawn before it, then
// the black line runs down its middle. The macro therefore has to stand last in a drawing. {k} is
// the stroke width plus 1.8, which leaves a gap of 0.9 units on each side of the slash.
#define QM_SLASH                                                   \
  "<path d='M3.5 2.5L16.5 17.5' stroke='#fff' stroke-width='{k}'/>" \
  "<path d='M3.5 2.5L16.5 17.5'/>"
// The arguments are turned into text, so they have to be literal numbers: QM_DOT(5, 5.5) gives
// cx='5' cy='5.5'.
#define QM_DOT(x, y) "<circle cx='" #x "' cy='" #y "' r='1.1' fill='#000' stroke='none'/>"
#define QM_LINK                                                             \
  "<path d='M8.5 11.5l3-3M9.5 6.5l1.3-1.3a2.8 2.8 0 0 1 4 4L13.5 10.5M10.5 13.5" \
  "l-1.3 1.3a2.8 2.8 0 0 1-4-4L6.5 9.5'/>"

// The array size has to follow the number of entries: too many do not compile, and too few leave
// entries with an empty name at the end. "circle.dotted" gets its dots from round caps on dashes
// 0.01 long; the circumference of about 50.27 divided by the period of 3.1516 gives about 16 of
// them.
constexpr std::array<SymbolDefinition, 39> kSymbols{{
    // A window with a title bar: a bare rounded square would read as an empty checkbox.
    {"app", "application-x-executable-symbolic",
     "<rect x='2.5' y='3.5' width='15' height='13' rx='2.5'/><path d='M2.5 7.5h15'/>"
     QM_DOT(5, 5.5) QM_DOT(7.5, 5.5)},
    {"arrow.down.circle", "software-update-available-symbolic",
     QM_CIRCLE "<path d='M10 5.5v8M6.5 10.5l3.5 3.5 3.5-3.5'/>"},
    {"arrow.right", "go-next-symbolic", "<path d='M3.5 10h13M11.5 5l5 5-5 5'/>"},
    {"arrow.up.right", "", "<path d='M5.5 14.5l9-9M7.5 5.5h7v7'/>"},
    {"bell", "preferences-system-notifications-symbolic",
     "<path d='M5 13.8V9a5 5 0 0 1 10 0v4.8l1.5 1.7h-13z'/><path d='M8.3 17.6a2 2 0 0 0 3.4 0'/>"},
    {"checklist", "",
     "<path d='M2.8 5l1.4 1.4 2.6-2.6M2.8 10.5l1.4 1.4 2.6-2.6M2.8 16l1.4 1.4 2.6-2.6"
     "M9.5 5.2h8M9.5 10.7h8M9.5 16.2h8'/>"},
    {"checkmark", "object-select-symbolic", "<path d='M4 10.5l4 4 8-9'/>"},
    {"checkmark.circle", "", QM_CIRCLE "<path d='M6.4 10.2l2.5 2.5 4.7-5.2'/>"},
    {"checkmark.circle.fill", "emblem-ok-symbolic",
     "<circle cx='10' cy='10' r='8.6' fill='#000' stroke='none'/>"
     "<path d='M6.4 10.2l2.5 2.5 4.7-5.2' stroke='#fff'/>"},
    {"chevron.down", "pan-down-symbolic", "<path d='M5 7.5l5 5 5-5'/>"},
    {"chevron.left", "pan-start-symbolic", "<path d='M12.5 5l-5 5 5 5'/>"},
    {"chevron.right", "pan-end-symbolic", "<path d='M7.5 5l5 5-5 5'/>"},
    {"chevron.up", "pan-up-symbolic", "<path d='M5 12.5l5-5 5 5'/>"},
    {"circle", "", QM_CIRCLE},
    {"circle.dotted", "",
     "<circle cx='10' cy='10' r='8' stroke-dasharray='0.01 3.1416'/>"},
    {"clock", "preferences-system-time-symbolic", QM_CIRCLE "<path d='M10 5.5V10l3 2'/>"},
    {"doc.on.doc", "edit-copy-symbolic",
     "<rect x='7' y='6.5' width='9.5' height='11' rx='1.8'/>"
     "<path d='M13 4.2A1.8 1.8 0 0 0 11.3 2.5H5.3A1.8 1.8 0 0 0 3.5 4.3v8.4A1.8 1.8 0 0 0 5.3 14.5"
     "H7'/>"},
    {"ellipsis.circle", "", QM_CIRCLE QM_DOT(6.3, 10) QM_DOT(10, 10) QM_DOT(13.7, 10)},
    {"exclamationmark.circle", "", QM_CIRCLE "<path d='M10 5.5v5.3'/>" QM_DOT(10, 14)},
    {"gearshape", "emblem-system-symbolic",
     "<circle cx='10' cy='10' r='2.4'/><circle cx='10' cy='10' r='5.6'/>"
     "<path d='M10 1.8v2.6M10 15.6v2.6M1.8 10h2.6M15.6 10h2.6M4.2 4.2l1.8 1.8M14 14l1.8 1.8"
     "M4.2 15.8L6 14M14 6l1.8-1.8'/>"},
    {"globe", "web-browser-symbolic",
     QM_CIRCLE "<ellipse cx='10' cy='10' rx='3.4' ry='8'/><path d='M2 10h16M3.3 6h13.4"
     "M3.3 14h13.4'/>"},
    {"hand.raised", "", QM_HAND_OUTLINE},
    {"hand.raised.fill", "", QM_HAND_FILLED},
    {"hand.raised.slash", "", QM_HAND_OUTLINE QM_SLASH},
    {"hand.raised.slash.fill", "", QM_HAND_FILLED QM_SLASH},
    {"ipad.landscape", "tablet-symbolic",
     "<rect x='2.5' y='4.5' width='15' height='11' rx='1.8'/>"},
    {"ipad.landscape.and.iphone", "",
     "<rect x='1.5' y='4' width='12' height='9' rx='1.5'/>"
     "<rect x='14.8' y='8' width='4' height='8' rx='1.1'/>"},
    {"iphone", "phone-symbolic",
     "<rect x='6' y='2.5' width='8' height='15' rx='2'/><path d='M9 15h2'/>"},
    {"link", "insert-link-symbolic", QM_LINK},
    {"link.badge.plus", "",
     "<g transform='translate(-1 -1) scale(0.85)'>" QM_LINK "</g><path d='M15 11.5v6M12 14.5h6'/>"},
    {"lock.laptopcomputer", "",
     "<rect x='4' y='4' width='12' height='8.8' rx='1.2'/><path d='M2 15.5h16'/>"
     "<rect x='8' y='8' width='4' height='2.8' rx='0.5' fill='#000' stroke='none'/>"
     "<path d='M8.8 8.2V7.2a1.2 1.2 0 0 1 2.4 0v1' stroke-width='1'/>"},
    {"macwindow", "", "<rect x='2.5' y='3.5' width='15' height='13' rx='2'/><path d='M2.5 7h15'/>"},
    {"minus", "list-remove-symbolic", "<path d='M4 10h12'/>"},
    {"minus.circle", "", QM_CIRCLE "<path d='M6 10h8'/>"},
    {"pause.circle", "", QM_CIRCLE "<path d='M8 7v6M12 7v6'/>"},
    {"plus", "list-add-symbolic", "<path d='M10 4v12M4 10h12'/>"},
    {"safari", "", QM_CIRCLE "<path d='M13.6 6.4l-2 5.2-5.2 2 2-5.2z'/>"},
    {"square.and.arrow.up", "document-send-symbolic",
     "<path d='M7 7.5H6A1.5 1.5 0 0 0 4.5 9v7A1.5 1.5 0 0 0 6 17.5h8A1.5 1.5 0 0 0 15.5 16V9"
     "A1.5 1.5 0 0 0 14 7.5h-1M10 12V2.5M7 5.5l3-3 3 3'/>"},
    {"terminal", "utilities-terminal-symbolic",
     "<rect x='2.5' y='3.5' width='15' height='13' rx='2'/><path d='M6 8l2.5 2L6 12M10 12.5h4'/>"},
}};

#undef QM_CIRCLE
#undef QM_HAND
#undef QM_HAND_OUTLINE
#undef QM_HAND_FILLED
#undef QM_SLASH
#undef QM_DOT
#undef QM_LINK

// Stroke width on the 20-unit canvas by font weight.
double strokeWidth(QFont::Weight weight) {
  // Tested from the heaviest down, so a weight between two steps takes the lower one, and weights
  // lighter than Medium share 1.5.
  if (weight >= QFont::Bold) return 2.2;
  if (weight >= QFont::DemiBold) return 1.95;
  if (weight >= QFont::Medium) return 1.7;
  return 1.5;
}

QByteArray svgDocument(std::string_view drawing, QFont::Weight weight) {
  double width = strokeWidth(weight);
  QByteArray body = QByteArray(drawing.data(), static_cast<qsizetype>(drawing.size()));
  body.replace("{w}", QByteArray::number(width, 'f', 2));
  body.replace("{k}", QByteArray::number(width + 1.8, 'f', 2));
  return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 20' width='20' height='20'>"
         "<g fill='none' stroke='#000' stroke-width='" +
         QByteArray::number(width, 'f', 2) +
         "' stroke-linecap='round' stroke-linejoin='round'>" + body + "</g></svg>";
}

// Ink of our drawings: black is ink, white is a hole, so ink = alpha − grey (premultiplied).
QImage inkFromDrawing(const QImage& rendered) {
  QImage coverage(rendered.size(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < rendered.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(rendered.constScanLine(y));
    auto* out = reinterpret_cast<QRgb*>(coverage.scanLine(y));
    for (int x = 0; x < rendered.width(); ++x) {
      // An opaque black pixel gives 255 − 0 = 255 and an opaque white one 255 − 255 = 0. A black
      // edge covering half a pixel has alpha 128 and grey 0, so it keeps 128. The clamp matters
      // because qRgba keeps only the low eight bits, where −1 would turn into full ink.
      int ink = std::max(0, qAlpha(in[x]) - qGray(in[x]));
      out[x] = qRgba(0, 0, 0, ink);
    }
  }
  return coverage;
}

// Stretches the 20-unit canvas over the whole image, so strokes grow with it: at side 40 a width
// of 1.5 units covers 3 pixels.
QImage renderDrawing(std::string_view drawing, int side, QFont::Weight weight) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, and leftovers there would count as ink.
  image.fill(Qt::transparent);
  QSvgRenderer renderer(svgDocument(drawing, weight));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, side, side));
  painter.end();
  return inkFromDrawing(image);
}

// A null image tells symbolCoverage to fall back on the drawing; it results from an empty theme
// name, an icon the theme lacks or an empty pixmap.
QImage renderThemeIcon(std::string_view themeIcon, int side) {
  if (themeIcon.empty()) return {};
  QIcon icon = QIcon::fromTheme(QString::fromUtf8(themeIcon.data(), themeIcon.size()));
  if (icon.isNull()) return {};
  QImage image = icon.pixmap(side, side).toImage().convertToFormat(
      QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  // QIcon may return fewer pixels than asked for, or more on a high-density screen. The cache key
  // promises exactly side × side, so any other size is scaled to that.
  if (image.size() != QSize(side, side)) {
    image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // Only the shape counts.
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = qRgba(0, 0, 0, qAlpha(line[x]));
  }
  return image;
}

using CoverageCache = QHash<QString, QImage>;

}  // namespace

std::span<const SymbolDefinition> symbolDefinitions() { return kSymbols; }

// Compares the exact name, entry by entry. The pointer leads into the constant table, so it stays
// valid and must not be deleted.
const SymbolDefinition* symbolDefinition(std::string_view name) {
  for (const auto& symbol : kSymbols) {
    if (symbol.name == name) return &symbol;
  }
  return nullptr;
}

QImage symbolCoverage(std::string_view name, int pixelSize, qreal devicePixelRatio,
                      QFont::Weight weight, bool allowTheme) {
  const SymbolDefinition* symbol = symbolDefinition(name);
  if (!symbol || pixelSize <= 0) return {};
  // The size is rounded to whole device pixels: 16 logical pixels at ratio 1.5 give 24, and 13 at
  // 1.25 give 16.25, hence 16. At least one pixel remains for very small ratios.
  int side = std::max(1, static_cast<int>(std::lround(pixelSize * devicePixelRatio)));
  // Keyed by device pixels: the same pixels serve every ratio that asks for them.
  QString key = QStringLiteral("%1|%2|%3|%4")
                    .arg(QString::fromUtf8(name.data(), name.size()))
                    .arg(side)
                    .arg(static_cast<int>(weight))
                    .arg(allowTheme);
  auto& cache = applicationScoped<CoverageCache>();
  QImage coverage;
  if (auto it = cache.constFind(key); it != cache.constEnd()) {
    coverage = *it;
  } else {
    if (allowTheme) coverage = renderThemeIcon(symbol->themeIcon, side);
    if (coverage.isNull()) coverage = renderDrawing(symbol->drawing, side, weight);
    cache.insert(key, coverage);
  }
  // The ratio is not part of the key, so it is set on each result. QImage shares its data until
  // written to, so this changes the returned copy and leaves the cached image as it was.
  coverage.setDevicePixelRatio(devicePixelRatio);
  return coverage;
}

void drawSymbol(QPainter& painter, const QRectF& target, std::string_view name,
                QFont::Weight weight, const QBrush& brush) {
  qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // The shorter side decides and the symbol is centred: a target of 20 × 16 at the origin gets a
  // square of 16 that starts at x = 2.
  int side = std::max(1, static_cast<int>(std::lround(std::min(target.width(), target.height()))));
  QImage coverage = symbolCoverage(name, side, ratio, weight);
  if (coverage.isNull()) return;
  QRectF square(target.center().x() - side / 2.0, target.center().y() - side / 2.0, side, side);
  QImage tinted(coverage.size(), QImage::Format_ARGB32_Premultiplied);
  // With the ratio set, the tint painter below works in logical units, the same as `square` and
  // the mask.
  tinted.setDevicePixelRatio(ratio);
  tinted.fill(Qt::transparent);
  {
    QPainter tint(&tinted);
    // The brush is given in the painter's coordinates; this image starts at the target's corner.
    QBrush placed = brush;
    // QTransform products apply the left factor first, so the brush's own transform acts before
    // the shift. With the square's left edge at 30, a gradient starting at x = 30 starts at 0 in
    // this image.
    placed.setTransform(brush.transform() *
                        QTransform::fromTranslate(-square.left(), -square.top()));
    tint.fillRect(QRectF(0, 0, side, side), placed);
    // DestinationIn multiplies what is already there by the alpha of what is drawn, so the brush
    // has to be filled in before the mask.
    tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    tint.drawImage(QPointF(0, 0), coverage);
  }
  painter.drawImage(square, tinted);
}

qreal symbolSize(const QFont& font) {
  // pixelSize() is −1 for a font set in points, and the line height stands in then. A 13-pixel
  // font gives 14.95, rounded to 15.
  qreal pixels = font.pixelSize() > 0 ? qreal(font.pixelSize()) : QFontMetricsF(font).height();
  return std::round(pixels * 1.15);
}

}  // namespace qm
