#pragma once
// Icon files for the icon cache's tests and benchmarks: real PNGs of a given size, padded to an
// exact byte count, and a PNG whose header claims a size its data does not have.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm::test {

inline std::uint32_t pngCrc(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> values{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      values[n] = c;
    }
    return values;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (char byte : bytes) c = table[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

inline void appendBigEndian(QByteArray& out, std::uint32_t value) {
  out.append(static_cast<char>(value >> 24));
  out.append(static_cast<char>(value >> 16));
  out.append(static_cast<char>(value >> 8));
  out.append(static_cast<char>(value));
}

// One PNG chunk: length, type, data, CRC of type and data.
inline QByteArray pngChunk(std::string_view type, const QByteArray& data) {
  QByteArray typed(type.data(), static_cast<qsizetype>(type.size()));
  typed.append(data);
  QByteArray chunk;
  appendBigEndian(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.append(typed);
  appendBigEndian(chunk, pngCrc(std::string_view(typed.constData(), typed.size())));
  return chunk;
}

// A PNG of `width` × `height` pixels in two colours, so that two sizes never share their bytes.
// With `exactSize` (at least the PNG's own size + 12), a private ancillary chunk that decoders
// skip pads it to exactly that many bytes.
inline QByteArray pngBytes(int width, int height, std::size_t exactSize = 0) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(QColor(0x2F, 0x62, 0xE6));
  {
    QPainter painter(&image);
    painter.fillRect(0, 0, (width + 1) / 2, (height + 1) / 2, QColor(0xF0, 0x80, 0x10));
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  buffer.close();
  if (exactSize == 0) return png;
  const qsizetype padding = static_cast<qsizetype>(exactSize) - png.size() - 12;
  if (padding < 0) return {};
  constexpr qsizetype kIendSize = 12;
  png.insert(png.size() - kIendSize, pngChunk("qmPd", QByteArray(padding, 'q')));
  return png;
}

// A well-formed PNG header claiming `width` × `height` RGBA pixels, followed by a tiny, truncated
// image stream: a reader that believes the header would need width × height × 4 bytes.
inline QByteArray pngClaimingSize(std::uint32_t width, std::uint32_t height) {
  QByteArray png("\x89PNG\r\n\x1A\n", 8);
  QByteArray header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  header.append(QByteArray("\x08\x06\x00\x00\x00", 5));  // 8 bits, RGBA, deflate, no interlace
  png.append(pngChunk("IHDR", header));
  png.append(pngChunk("IDAT", QByteArray("\x78\x9C\x63\x00\x00", 5)));
  png.append(pngChunk("IEND", {}));
  return png;
}

}  // namespace qm::test
