/*
 * Finds an application's icon and paints it, or a symbol when there is none. A provider name maps
 * to an application identifier, the workspace gives that application's desktop entry, and the
 * entry's icon string is resolved to a file or a themed icon. ApplicationIcons remembers the
 * result for the two known apps, so ProviderAppIcon can ask again at each paint without repeating
 * the search.
 */
#include "ui/controls/provider_app_icon.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include "base/files.h"
#include "platform/application_scoped.h"
#include "platform/workspace.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/palette.h"
#include "ui/controls/symbols.h"

namespace qm {

namespace {

// Icon files are read by Qt's image readers; larger ones are not icons.
constexpr qint64 kMaxIconFileSize = 8 * 1024 * 1024;

// Checks run from cheap to costly: file type and size first, then whether an image reader accepts
// the contents, and the icon is built last. A file of exactly 8388608 bytes still passes.
std::optional<QIcon> iconFile(const QString& path) {
  QFileInfo info(path);
  if (!info.isFile() || info.size() > kMaxIconFileSize) return std::nullopt;
  if (!QImageReader(path).canRead()) return std::nullopt;
  QIcon icon(path);
  if (icon.isNull()) return std::nullopt;
  return icon;
}

// Ties the icons to the system workspace without needing arguments, so shared() can name just the
// type.
struct SharedApplicationIcons {
  ApplicationIcons icons{Workspace::system()};
};

}  // namespace

// The view returned refers to a constant, so it stays valid however short-lived `provider` is.
std::optional<std::string_view> desktopAppIdentifier(std::string_view provider) {
  if (provider == "Codex" || provider == "Codex CLI") return kCodexAppIdentifier;
  if (provider == "Claude" || provider == "Claude Code") return kClaudeAppIdentifier;
  return std::nullopt;
}

std::optional<QIcon> desktopEntryIcon(std::string_view icon) {
  if (icon.empty()) return std::nullopt;
  QString name = QString::fromUtf8(icon.data(), static_cast<qsizetype>(icon.size()));
  if (name.startsWith(u'/')) return iconFile(name);
  // A relative path is refused, so a name such as "../x" cannot lead out of the pixmaps directory
  // below.
  if (name.contains(u'/')) return std::nullopt;
  QIcon themed = QIcon::fromTheme(name);
  if (!themed.isNull()) return themed;
  // For the name "foo" this tries foo.png, then foo.svg, then foo.xpm, and the first that loads
  // wins.
  for (const char* extension : {".png", ".svg", ".xpm"}) {
    if (auto found = iconFile(QStringLiteral("/usr/share/pixmaps/") + name + extension)) {
      return found;
    }
  }
  return std::nullopt;
}

std::optional<QIcon> desktopFileIcon(const std::filesystem::path& path) {
  FileReadResult read = readFileCapped(path, XdgWorkspace::kMaxDesktopFileSize);
  if (!read) return std::nullopt;
  auto entry = parseDesktopEntry(*read.contents);
  if (!entry) return std::nullopt;
  return desktopEntryIcon(entry->icon);
}

std::optional<QIcon> ApplicationIcons::applicationIcon(std::string_view identifier) const {
  auto entry = workspace_.application(identifier);
  if (!entry) return std::nullopt;
  return desktopEntryIcon(entry->icon);
}

const std::optional<QIcon>& ApplicationIcons::codexAppIcon() {
  // The outer optional says whether the lookup was done, the inner one whether it found an icon. A
  // missing app therefore leaves an engaged outer value holding an empty one, and the next call
  // does not search again.
  if (!codex_) codex_ = applicationIcon(kCodexAppIdentifier);
  return *codex_;
}

const std::optional<QIcon>& ApplicationIcons::claudeAppIcon() {
  if (!claude_) claude_ = applicationIcon(kClaudeAppIdentifier);
  return *claude_;
}

std::optional<QIcon> ApplicationIcons::desktopAppIcon(std::string_view provider) {
  auto identifier = desktopAppIdentifier(provider);
  if (!identifier) return std::nullopt;
  // Relies on desktopAppIdentifier() giving just these two identifiers; a third one would fall to
  // the Claude icon here.
  return *identifier == kCodexAppIdentifier ? codexAppIcon() : claudeAppIcon();
}

ApplicationIcons& ApplicationIcons::shared() {
  return applicationScoped<SharedApplicationIcons>().icons;
}

// `icons` is not owned and must outlive the widget, since image() uses it at each paint.
ProviderAppIcon::ProviderAppIcon(const QString& provider, int size,
                                 std::optional<QIcon> imageOverride, QWidget* parent,
                                 ApplicationIcons* icons)
    : QWidget(parent),
      provider_(provider),
      imageOverride_(std::move(imageOverride)),
      icons_(icons ? icons : &ApplicationIcons::shared()) {
  setFixedSize(size, size);
  setAccessibilityHidden(this);
}

std::optional<QIcon> ProviderAppIcon::image() const {
  if (imageOverride_) return imageOverride_;
  return icons_->desktopAppIcon(provider_.toStdString());
}

std::optional<QIcon> ProviderAppIcon::desktopAppIcon(std::string_view provider) {
  return ApplicationIcons::shared().desktopAppIcon(provider);
}

std::optional<QIcon> ProviderAppIcon::applicationIcon(std::string_view identifier) {
  return ApplicationIcons::shared().applicationIcon(identifier);
}

void ProviderAppIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  QRectF frame(0, 0, width(), height());
  if (auto icon = image()) {
    // Fills the frame; the icon's own aspect ratio is not kept.
    qreal ratio = devicePixelRatioF();
    // The pixmap is counted in device pixels: a 32-pixel widget at ratio 2 asks for 64x64. The
    // icon may return another size, so the source rectangle is taken from the pixmap itself, not
    // from the request.
    QPixmap pixmap = icon->pixmap(QSize(width(), height()), ratio);
    painter.drawPixmap(frame, pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
    return;
  }
  // A widget of size 24 leaves the symbol a square of 16.
  drawSymbol(painter, frame.adjusted(kSymbolInset, kSymbolInset, -kSymbolInset, -kSymbolInset),
             "terminal", QFont::Normal, QBrush(Palette::secondaryText()));
}

}  // namespace qm
