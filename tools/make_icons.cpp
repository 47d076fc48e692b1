// Draws the program's icon and logo (a race buoy with a pennant on a blue tile) and writes the
// PNG logo, the hicolor PNG icons and the multi-size Windows icon into a resources folder.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr QRgb kBlueLight = 0x3B8ED0;
constexpr QRgb kBlueDark = 0x1F6AA5;
constexpr QRgb kSea = 0x174F7C;

// The drawing is made on a 256-unit square and scaled to the requested size.
QImage draw_mark(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 256.0, size / 256.0);

  // Small sizes get a fuller tile and heavier strokes so the buoy still reads at 16 px.
  const bool small = size <= 24;
  const QRectF tile = small ? QRectF(0, 0, 256, 256) : QRectF(8, 8, 240, 240);
  QPainterPath tile_path;
  tile_path.addRoundedRect(tile, small ? 40 : 52, small ? 40 : 52);

  QLinearGradient sky(0, tile.top(), 0, tile.bottom());
  sky.setColorAt(0.0, QColor::fromRgb(kBlueLight));
  sky.setColorAt(1.0, QColor::fromRgb(kBlueDark));
  p.fillPath(tile_path, sky);
  p.setClipPath(tile_path);

  // At the small sizes the buoy is drawn larger, about the middle of its foot.
  if (small) {
    p.translate(128, 196);
    p.scale(1.15, 1.15);
    p.translate(-128, -196);
  }

  // Buoy body: a tapered cylinder with a rounded top and a blue band.
  QPainterPath body;
  body.moveTo(78, 196);
  body.lineTo(98, 100);
  body.cubicTo(106, 84, 150, 84, 158, 100);
  body.lineTo(178, 196);
  body.closeSubpath();
  QLinearGradient shade(78, 0, 178, 0);
  shade.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
  shade.setColorAt(0.65, QColor(0xF2, 0xF7, 0xFC));
  shade.setColorAt(1.0, QColor(0xC9, 0xDD, 0xEF));
  p.fillPath(body, shade);

  QPainterPath band;
  band.moveTo(90.5, 136);
  band.lineTo(165.5, 136);
  band.lineTo(170.7, 161);
  band.lineTo(85.3, 161);
  band.closeSubpath();
  p.fillPath(band.intersected(body), QColor::fromRgb(kBlueDark));

  // Pole and pennant above the buoy.
  QPen pole(Qt::white, small ? 12 : 7, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pole);
  p.drawLine(QPointF(128, 90), QPointF(128, small ? 42 : 34));
  p.setPen(Qt::NoPen);
  QPainterPath pennant;
  pennant.moveTo(131, small ? 40 : 32);
  pennant.lineTo(small ? 200 : 192, small ? 60 : 50);
  pennant.lineTo(131, small ? 80 : 68);
  pennant.closeSubpath();
  p.fillPath(pennant, Qt::white);
  p.resetTransform();
  p.scale(size / 256.0, size / 256.0);

  // The sea in front of the buoy's foot.
  QPainterPath sea;
  sea.moveTo(0, 192);
  sea.cubicTo(32, 176, 64, 176, 96, 192);
  sea.cubicTo(128, 208, 160, 208, 192, 192);
  sea.cubicTo(216, 180, 240, 178, 256, 186);
  sea.lineTo(256, 256);
  sea.lineTo(0, 256);
  sea.closeSubpath();
  p.fillPath(sea, QColor::fromRgb(kSea));
  if (!small) {
    QPen crest(QColor(255, 255, 255, 150), 5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(crest);
    p.setBrush(Qt::NoBrush);
    QPainterPath crest_line;
    crest_line.moveTo(24, 216);
    crest_line.cubicTo(48, 206, 72, 206, 96, 216);
    crest_line.moveTo(140, 222);
    crest_line.cubicTo(164, 212, 188, 212, 212, 222);
    p.drawPath(crest_line);
  }
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray png_bytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

void put_u16(QByteArray& out, std::uint16_t v) {
  out.append(static_cast<char>(v & 0xFF));
  out.append(static_cast<char>(v >> 8));
}

void put_u32(QByteArray& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((v >> shift) & 0xFF));
}

// A 32-bit DIB entry (pixels bottom-up, then the 1-bit AND mask), the form every reader accepts
// for the small sizes; Windows expects PNG only for 256 px.
QByteArray dib_bytes(const QImage& image) {
  const int n = image.width();
  QByteArray out;
  put_u32(out, 40);
  put_u32(out, static_cast<std::uint32_t>(n));
  put_u32(out, static_cast<std::uint32_t>(2 * n));
  put_u16(out, 1);
  put_u16(out, 32);
  put_u32(out, 0);
  const int mask_stride = ((n + 31) / 32) * 4;
  put_u32(out, static_cast<std::uint32_t>(n * n * 4 + mask_stride * n));
  put_u32(out, 0);
  put_u32(out, 0);
  put_u32(out, 0);
  put_u32(out, 0);
  for (int y = n - 1; y >= 0; --y) {
    for (int x = 0; x < n; ++x) {
      const QRgb c = image.pixel(x, y);
      out.append(static_cast<char>(qBlue(c)));
      out.append(static_cast<char>(qGreen(c)));
      out.append(static_cast<char>(qRed(c)));
      out.append(static_cast<char>(qAlpha(c)));
    }
  }
  for (int y = n - 1; y >= 0; --y) {
    QByteArray row(mask_stride, '\0');
    for (int x = 0; x < n; ++x) {
      if (qAlpha(image.pixel(x, y)) == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    out.append(row);
  }
  return out;
}

QByteArray ico_bytes(const std::vector<int>& sizes) {
  std::vector<QByteArray> entries;
  for (int n : sizes) {
    const QImage image = draw_mark(n);
    entries.push_back(n >= 256 ? png_bytes(image) : dib_bytes(image));
  }
  QByteArray out;
  put_u16(out, 0);
  put_u16(out, 1);
  put_u16(out, static_cast<std::uint16_t>(sizes.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int n = sizes[i];
    out.append(static_cast<char>(n >= 256 ? 0 : n));
    out.append(static_cast<char>(n >= 256 ? 0 : n));
    out.append('\0');
    out.append('\0');
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, static_cast<std::uint32_t>(entries[i].size()));
    put_u32(out, offset);
    offset += static_cast<std::uint32_t>(entries[i].size());
  }
  for (const QByteArray& e : entries) out.append(e);
  return out;
}

bool write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
    return false;
  }
  std::printf("wrote %s (%lld bytes)\n", qPrintable(path), static_cast<long long>(bytes.size()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.exists() || !dir.mkpath(QStringLiteral("icons"))) {
    std::fprintf(stderr, "no such folder: %s\n", argv[1]);
    return 2;
  }
  bool ok = write_file(dir.filePath(QStringLiteral("QUAYMARK.png")), png_bytes(draw_mark(160)));
  ok = write_file(dir.filePath(QStringLiteral("QUAYMARKICON.ico")),
                  ico_bytes({16, 24, 32, 48, 64, 128, 256})) &&
       ok;
  for (int n : {16, 22, 24, 32, 48, 64, 128, 256}) {
    ok = write_file(dir.filePath(QStringLiteral("icons/quaymark-lite-%1.png").arg(n)),
                    png_bytes(draw_mark(n))) &&
         ok;
  }
  return ok ? 0 : 1;
}
