/*
 * Draws every window and tray picture with QPainter into transparent square pixmaps. All
 * coordinates are fractions of the size, so each picture keeps its shape from 16 to 64 pixels.
 * IconSets::get builds the sets on its first call into a function-local static and returns that
 * same object after that. Each indexed icon gathers pixmaps at 16, 22, 32 and 48 pixels, and the
 * program icon also at 64. The draw functions clamp an out-of-range index or fall back to a
 * default picture, so the header's array sizes bound the indices.
 */
#include "ui/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace zarnik {

namespace {

const QColor kTeal(0, 153, 153);
const QColor kDark(0, 40, 40);

QPixmap blank(int size) {
    QPixmap pm(size, size);
    // Transparent, so the corners outside each round shape show whatever lies beneath the icon.
    pm.fill(Qt::transparent);
    return pm;
}

// Takes any draw function of (index, size), so one loop builds every indexed set; QIcon then picks
// the pixmap nearest the requested size.
QIcon iconFrom(QPixmap (*draw)(int, int), int index) {
    QIcon icon;
    for (int size : {16, 22, 32, 48}) icon.addPixmap(draw(index, size));
    return icon;
}

}  // namespace

QPixmap drawProgramIcon(int size) {
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The outline scales with the size: at 16 pixels the pen is 1 pixel wide.
    p.setPen(QPen(kTeal, s / 16));
    p.setBrush(kDark);
    // Inset 4% on each side, so the pen's half-width stays inside the pixmap.
    p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    // A "Z" with a wave on each side: a monitor of radio streams.
    QPainterPath z;
    // At 32 pixels the top bar runs from (10.24, 9.6) to (21.76, 9.6), and the diagonal goes back
    // to the lower left.
    z.moveTo(s * 0.32, s * 0.30);
    z.lineTo(s * 0.68, s * 0.30);
    z.lineTo(s * 0.32, s * 0.70);
    z.lineTo(s * 0.68, s * 0.70);
    p.setPen(QPen(Qt::white, s / 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(z);
    p.setPen(QPen(QColor(0, 255, 200), s / 18, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree. The left arc starts at 110° and sweeps 140° round the
    // left side; the right arc starts at -70° and sweeps round the right side.
    p.drawArc(QRectF(s * 0.10, s * 0.30, s * 0.20, s * 0.40), 110 * 16, 140 * 16);
    p.drawArc(QRectF(s * 0.70, s * 0.30, s * 0.20, s * 0.40), -70 * 16, 140 * 16);
    return pm;
}

QPixmap drawCountdownFrame(int frame, int size) {
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QRectF r(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    if (frame == 9) {
        // A service error.
        p.setPen(QPen(Qt::white, s / 16));
        p.setBrush(QColor(200, 0, 0));
        p.drawEllipse(r);
        p.setPen(QPen(Qt::white, s / 8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s / 2, s * 0.25), QPointF(s / 2, s * 0.58));
        // With a round cap as wide as s/8, a single point draws as a dot below the bar.
        p.drawPoint(QPointF(s / 2, s * 0.75));
        return pm;
    }
    if (frame == 10) {
        // Logging stopped.
        p.setPen(QPen(QColor(120, 120, 120), s / 16));
        p.setBrush(QColor(60, 60, 60));
        p.drawEllipse(r);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(QRectF(s * 0.34, s * 0.34, s * 0.32, s * 0.32));
        return pm;
    }
    // Frames 0..8: the part of the interval still to run, as a shrinking pie.
    p.setPen(QPen(kTeal, s / 16));
    p.setBrush(kDark);
    p.drawEllipse(r);
    // The number of eighths still to run. Frame 0 leaves 8 (a full disc), frame 3 leaves 5 (225°),
    // and frame 8 leaves none, so only the ring is drawn.
    const int left = 8 - std::clamp(frame, 0, 8);
    if (left > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 220, 120));
        const qreal in = s * 0.14;
        // The pie starts at 12 o'clock, and the negative span sweeps clockwise, 45° for each
        // eighth left.
        p.drawPie(r.adjusted(in, in, -in, -in), 90 * 16, -left * 45 * 16);
    }
    return pm;
}

QPixmap drawGaugeLevel(int level, int size) {
    QPixmap pm = blank(size);
    QPainter p(&pm);
    const qreal s = size;
    const QRectF frame(s * 0.25, s * 0.04, s * 0.5, s * 0.92);
    // The pen is kept at 1 pixel or more, because s/24 is under 1 at 16 pixels.
    p.setPen(QPen(kTeal, std::max<qreal>(1, s / 24)));
    p.setBrush(kDark);
    p.drawRect(frame);
    level = std::clamp(level, 0, 14);
    // Load 0..14 fills the bar from the bottom; green, then yellow, then red near capacity.
    const qreal h = (frame.height() - 2) * (level + 1) / 15.0;
    // Levels 0 to 7 are green, 8 to 11 yellow, and 12 to 14 red.
    const QColor fill = level < 8    ? QColor(0, 200, 0)
                        : level < 12 ? QColor(230, 200, 0)
                                     : QColor(220, 0, 0);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Inset 1 pixel from the frame and growing upward from its bottom edge.
    p.drawRect(QRectF(frame.left() + 1, frame.bottom() - 1 - h, frame.width() - 2, h));
    return pm;
}

QPixmap drawServerStatus(int state, int size) {
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QRectF r(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    p.setPen(QPen(Qt::white, s / 16));
    if (state == 0) {
        p.setBrush(QColor(0, 170, 0));
        p.drawEllipse(r);
        p.setPen(QPen(Qt::white, s / 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(s * 0.28, s * 0.52), QPointF(s * 0.44, s * 0.68),
                                  QPointF(s * 0.72, s * 0.34)}));
    } else if (state == 1) {
        p.setBrush(QColor(230, 160, 0));
        p.drawEllipse(r);
        p.setPen(QPen(Qt::white, s / 8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s / 2, s * 0.25), QPointF(s / 2, s * 0.58));
        p.drawPoint(QPointF(s / 2, s * 0.75));
    } else {
        p.setBrush(QColor(200, 0, 0));
        p.drawEllipse(r);
        p.setPen(QPen(Qt::white, s / 8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.32, s * 0.32), QPointF(s * 0.68, s * 0.68));
        p.drawLine(QPointF(s * 0.68, s * 0.32), QPointF(s * 0.32, s * 0.68));
    }
    return pm;
}

QPixmap drawRowIcon(int kind, int size) {
    static const char* letters[] = {"Z", "S", "I", "L", "St"};
    static const QColor colours[] = {QColor(0, 153, 153), QColor(230, 130, 0), QColor(40, 110, 210),
                                     QColor(150, 60, 170), QColor(0, 150, 60)};
    // Clamped so that any kind indexes the five-entry arrays; an unknown kind takes the nearest
    // end.
    kind = std::clamp(kind, 0, 4);
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colours[kind]);
    // Rounded with corners of size/5 and a 1-pixel margin on every side.
    p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 5.0, size / 5.0);
    QFont f = p.font();
    f.setBold(true);
    // The two-letter "St" gets a smaller font: at 16 pixels that is 8 pixels instead of 11.
    f.setPixelSize(kind == 4 ? size * 5 / 10 : size * 7 / 10);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, letters[kind]);
    return pm;
}

const IconSets& IconSets::get() {
    // A function-local static, so it is built once even with several threads calling; QPixmap
    // needs the QApplication to exist by then.
    static const IconSets sets = [] {
        IconSets s;
        for (int size : {16, 22, 32, 48, 64}) s.program.addPixmap(drawProgramIcon(size));
        for (int i = 0; i < kCountdownFrames; ++i) s.countdown[i] = iconFrom(drawCountdownFrame, i);
        for (int i = 0; i < kGaugeLevels; ++i) s.gauge[i] = iconFrom(drawGaugeLevel, i);
        for (int i = 0; i < kServerStates; ++i) s.serverStatus[i] = iconFrom(drawServerStatus, i);
        for (int i = 0; i < kRowIcons; ++i) s.rows[i] = iconFrom(drawRowIcon, i);
        return s;
    }();
    return sets;
}

}  // namespace zarnik
