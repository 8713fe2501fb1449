// Paints the animated connection guides (animated WebP) and the window icon
// (multi-size ICO) with QPainter. Qt's WebP writer makes single images only,
// so each frame is encoded alone and the frames are wrapped into the WebP
// animation container here; the ICO is written here too, with one 32-bit
// image per size.
//
// Usage: vantrel_artwork <output folder>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <QtMath>

#include <cstdio>
#include <vector>

namespace {

const QColor kBackground(0x32, 0x38, 0x3D);
const QColor kBlue(0x48, 0xB7, 0xFE);
const QColor kDarkBlue(0x00, 0x8B, 0xEE);
const QColor kBody(0x5B, 0x66, 0x70);
const QColor kGrey(0x8A, 0x94, 0x9C);
const QColor kGreen(0x35, 0xC2, 0x7B);
const QColor kScreen(0x24, 0x29, 0x2D);

constexpr int kWidth = 800;
constexpr int kHeight = 450;
constexpr int kFrameMs = 40;

struct Guide {
    const char* fileName;
    int frames;
    int deviceWidth; // the models differ in size and button place
    double buttonAt; // button position along the body, 0..1
};

double phase(double t, double from, double to)
{
    return qBound(0.0, (t - from) / (to - from), 1.0);
}

double ease(double x)
{
    return x * x * (3 - 2 * x);
}

// One frame of a guide: plug the cable into the receiver while holding its
// button, then the status light shows the loading mode.
QImage paintGuideFrame(const Guide& guide, int index)
{
    const double t = double(index) / (guide.frames - 1);
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Laptop on the right.
    p.setPen(Qt::NoPen);
    p.setBrush(kBody);
    p.drawRoundedRect(QRectF(500, 110, 240, 160), 10, 10);
    p.setBrush(kScreen);
    p.drawRect(QRectF(515, 125, 210, 130));
    p.setBrush(kGrey);
    p.drawRoundedRect(QRectF(470, 272, 300, 22), 8, 8);
    p.setBrush(kBackground);
    p.drawRect(QRectF(476, 278, 14, 8)); // the laptop's USB port

    // Receiver on the left.
    const QRectF body(60, 250, guide.deviceWidth, 110);
    p.setBrush(kBody);
    p.drawRoundedRect(body, 22, 22);
    QPainterPath dome;
    dome.moveTo(body.left() + body.width() * 0.12, body.top() + 4);
    dome.quadTo(body.center().x(), body.top() - 70, body.right() - body.width() * 0.12, body.top() + 4);
    dome.closeSubpath();
    p.setBrush(kGrey);
    p.drawPath(dome);
    const QPointF port(body.right(), body.top() + 70);
    p.setBrush(kScreen);
    p.drawRect(QRectF(port.x() - 6, port.y() - 9, 8, 18));

    // Cable from the laptop, its plug travelling to the receiver's port.
    const double travel = ease(phase(t, 0.05, 0.4));
    const QPointF start(483, 290);
    const QPointF plug(start.x() + (port.x() + 16 - start.x()) * travel, start.y() + (port.y() - start.y()) * travel);
    QPainterPath cable;
    cable.moveTo(start);
    cable.cubicTo(QPointF(start.x(), 400), QPointF(plug.x() + 120, 400 - 60 * travel),
                  QPointF(plug.x() + 40, plug.y()));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kBlue, 7, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(plug.x() - 12, plug.y() - 11, 52, 22), 4, 4);

    // The button: a ring grows while it is held down.
    const QPointF button(body.left() + body.width() * guide.buttonAt, body.bottom() - 28);
    const double hold = phase(t, 0.3, 0.75);
    p.setBrush(hold > 0 && hold < 1 ? kBlue : kGrey);
    p.drawEllipse(button, 11, 11);
    if (hold > 0 && hold < 1) {
        const double pulse = std::fmod(hold * 3, 1.0);
        QColor ring = kBlue;
        ring.setAlphaF(1 - pulse);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 4));
        p.drawEllipse(button, 14 + 26 * pulse, 14 + 26 * pulse);
        p.setPen(Qt::NoPen);
    }

    // Status light: off, then blinking once the receiver is in loading mode.
    const bool blinking = t > 0.75 && int((t - 0.75) * guide.frames / 6) % 2 == 0;
    p.setBrush(blinking ? kGreen : kScreen);
    p.drawEllipse(QPointF(body.right() - 30, body.top() + 30), 8, 8);

    // Progress on the laptop screen after the connection is made.
    const double bar = phase(t, 0.8, 1.0);
    p.setBrush(kDarkBlue);
    p.drawRect(QRectF(545, 185, 150 * bar, 10));
    return image;
}

QByteArray encodeWebp(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(100); // lossless: flat colours pack far smaller
    if (!writer.write(image)) {
        std::fprintf(stderr, "webp: %s\n", qPrintable(writer.errorString()));
        return {};
    }
    return data;
}

void appendLE(QByteArray& out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

QByteArray chunk(const char* fourcc, const QByteArray& payload)
{
    QByteArray out(fourcc, 4);
    appendLE(out, quint32(payload.size()), 4);
    out += payload;
    if (payload.size() % 2)
        out.append('\0');
    return out;
}

// The image chunks (VP8 or VP8L, with ALPH) of a single-image WebP file.
QByteArray imageChunks(const QByteArray& file)
{
    QByteArray out;
    for (int at = 12; at + 8 <= file.size();) {
        const QByteArray fourcc = file.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(file.constData() + at + 4);
        const int whole = 8 + int(size) + int(size % 2);
        if (fourcc != "VP8X")
            out += file.mid(at, whole);
        at += whole;
    }
    return out;
}

struct Rect {
    int x, y, w, h;
};

// The area that changed since the previous frame, with an even origin as the
// container requires; at least 2 x 2 so that every frame stays a frame.
Rect changedArea(const QImage& before, const QImage& after)
{
    int left = kWidth, top = kHeight, right = -1, bottom = -1;
    for (int y = 0; y < kHeight; ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            if (a[x] != b[x]) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    if (right < 0)
        return {0, 0, 2, 2};
    left &= ~1;
    top &= ~1;
    return {left, top, qMax(2, right - left + 1), qMax(2, bottom - top + 1)};
}

bool writeGuide(const Guide& guide, const QString& folder)
{
    QByteArray frames;
    QImage previous;
    for (int i = 0; i < guide.frames; ++i) {
        const QImage image = paintGuideFrame(guide, i);
        const Rect area = i == 0 ? Rect{0, 0, kWidth, kHeight} : changedArea(previous, image);
        const QByteArray encoded = encodeWebp(image.copy(area.x, area.y, area.w, area.h));
        if (encoded.isEmpty())
            return false;
        QByteArray payload;
        appendLE(payload, quint32(area.x / 2), 3);
        appendLE(payload, quint32(area.y / 2), 3);
        appendLE(payload, quint32(area.w - 1), 3);
        appendLE(payload, quint32(area.h - 1), 3);
        appendLE(payload, kFrameMs, 3);
        payload.append(char(0x02)); // replace the area, keep the rest
        payload += imageChunks(encoded);
        frames += chunk("ANMF", payload);
        previous = image;
    }
    QByteArray header;
    header.append(char(0x02)); // animation
    header.append(QByteArray(3, '\0'));
    appendLE(header, kWidth - 1, 3);
    appendLE(header, kHeight - 1, 3);
    QByteArray anim;
    appendLE(anim, 0xFF000000u | kBackground.rgb(), 4);
    appendLE(anim, 0, 2); // loop for ever
    const QByteArray body = QByteArray("WEBP") + chunk("VP8X", header) + chunk("ANIM", anim) + frames;
    QByteArray file("RIFF");
    appendLE(file, quint32(body.size()), 4);
    file += body;

    QFile out(folder + "/" + guide.fileName);
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

QImage paintIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(kDarkBlue);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    // A receiver's dome with a flash bolt through it.
    p.setBrush(Qt::white);
    QPainterPath dome;
    dome.moveTo(12, 44);
    dome.quadTo(32, 4, 52, 44);
    dome.closeSubpath();
    p.drawPath(dome);
    p.drawRoundedRect(QRectF(10, 44, 44, 10), 3, 3);
    QPainterPath bolt;
    bolt.moveTo(35, 14);
    bolt.lineTo(24, 33);
    bolt.lineTo(32, 33);
    bolt.lineTo(28, 48);
    bolt.lineTo(41, 27);
    bolt.lineTo(33, 27);
    bolt.closeSubpath();
    p.setBrush(kDarkBlue);
    p.drawPath(bolt);
    return image;
}

// One BMP entry: the info header, BGRA rows bottom-up, then the 1-bit mask
// (all zero: the alpha channel decides), rows padded to 32 bits.
QByteArray iconEntry(const QImage& image)
{
    const int size = image.width();
    QByteArray out;
    appendLE(out, 40, 4);
    appendLE(out, quint32(size), 4);
    appendLE(out, quint32(size * 2), 4);
    appendLE(out, 1, 2);
    appendLE(out, 32, 2);
    appendLE(out, 0, 4);
    appendLE(out, 0, 4);
    appendLE(out, 0, 4);
    appendLE(out, 0, 4);
    appendLE(out, 0, 4);
    appendLE(out, 0, 4);
    for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x)
            appendLE(out, row[x], 4); // ARGB32 in little endian is B, G, R, A
    }
    const int maskRow = ((size + 31) / 32) * 4;
    out += QByteArray(maskRow * size, '\0');
    return out;
}

bool writeIcon(const QString& path)
{
    const std::vector<int> sizes{16, 24, 32, 48, 64, 96, 128, 256};
    std::vector<QByteArray> entries;
    for (int size : sizes)
        entries.push_back(iconEntry(paintIcon(size)));
    QByteArray file;
    appendLE(file, 0, 2);
    appendLE(file, 1, 2);
    appendLE(file, quint32(sizes.size()), 2);
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        file.append(char(sizes[i] == 256 ? 0 : sizes[i]));
        file.append(char(sizes[i] == 256 ? 0 : sizes[i]));
        file.append('\0');
        file.append('\0');
        appendLE(file, 1, 2);
        appendLE(file, 32, 2);
        appendLE(file, quint32(entries[i].size()), 4);
        appendLE(file, offset, 4);
        offset += quint32(entries[i].size());
    }
    for (const QByteArray& entry : entries)
        file += entry;
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const Guide guides[] = {
        {"connect_fel_kvoplus.webp", 84, 230, 0.25},
        {"connect_fel_tarnplus.webp", 113, 260, 0.5},
        {"connect_fel_tarn2.webp", 112, 280, 0.72},
    };
    for (const Guide& guide : guides) {
        if (!writeGuide(guide, folder)) {
            std::fprintf(stderr, "could not write %s\n", guide.fileName);
            return 1;
        }
    }
    if (!writeIcon(folder + "/orvix-flasher.ico")) {
        std::fprintf(stderr, "could not write the icon\n");
        return 1;
    }
    return 0;
}
