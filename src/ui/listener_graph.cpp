#include "ui/listener_graph.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "monitor/station.h"

namespace zarnik {

namespace {

// The chart draws in ints; totals past that range are drawn at its top.
int chartValue(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, INT_MAX));
}

const QColor kBackground(0, 51, 51);
const QColor kText(0, 153, 153);
const QColor kGrid(0, 121, 121);
const QColor kHeader(0, 53, 53);

QFont chartFont(int points) {
    QFont f("Tahoma");
    f.setPointSize(points);
    return f;
}

}  // namespace

int chartX(int v, int low, int high, int width, int left) {
    if (high <= low) return left;
    return left +
           static_cast<int>(static_cast<double>(v - low) / (high - low) * (width - 170 - left));
}

QString chartTimeLabel(const std::tm& local) {
    int hour = local.tm_hour % 12;
    if (hour == 0) hour = 12;
    return QString("%1:%2%3")
        .arg(hour)
        .arg(local.tm_min, 2, 10, QChar('0'))
        .arg(local.tm_hour < 12 ? 'a' : 'p');
}

QColor trackColourFor(int index) {
    switch (((index % 3) + 3) % 3) {
        case 1:
            return QColor(0, 255, 0);
        case 2:
            return QColor(0, 0, 255);
        default:
            return QColor(255, 255, 0);
    }
}

QColor trackFillFor(const QColor& track) {
    if (track == QColor(0, 255, 0)) return QColor(0, 150, 0);
    if (track == QColor(0, 0, 255)) return QColor(0, 0, 150);
    if (track == QColor(255, 255, 0)) return QColor(150, 150, 0);
    return track.darker(170);
}

ListenerChart::ListenerChart(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(260, 60);
    // The time sits left of the bars; a font wider than the one the margin was made for
    // widens the margin so that "12:00p" is not cut by the first bar.
    left_ = std::max(kLeft, QFontMetrics(chartFont(8)).horizontalAdvance("12:00p") + 3);
    previousX_ = left_;
}

void ListenerChart::setRange(int low, int high) {
    low_ = low;
    high_ = std::max(low + 1, high);
}

void ListenerChart::resizeEvent(QResizeEvent*) {
    redraw();
}

void ListenerChart::redraw() {
    // One row more than the control: the grid line along the bottom edge (y = H) lies just
    // below what is shown.
    image_ = QImage(std::max(1, width()), std::max(1, height()) + 1, QImage::Format_RGB32);
    image_.fill(kBackground);
    const int H = image_.height() - 1;
    // Strips above the header are gone; two more than fit cover the rows the texts reach into.
    const std::size_t shown = std::min(points_.size(), static_cast<std::size_t>(H / kStrip + 2));
    for (std::size_t i = points_.size() - shown; i < points_.size(); ++i) drawPoint(points_[i]);
    previousX_ = points_.empty() ? left_
                                 : chartX(points_.back().value, points_.back().low,
                                          points_.back().high, image_.width(), left_);
}

void ListenerChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, image_, 0, 0, image_.width(), image_.height() - 1);
}

void ListenerChart::addPoint(int value, const QString& label) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    addPoint(value, label, local);
}

void ListenerChart::addPoint(int v, const QString& label, const std::tm& local) {
    v = std::clamp(v, low_, high_);
    lowest_ = std::min(lowest_, v);
    highest_ = std::max(highest_, v);
    lastValue_ = v;
    label_ = label;
    Point pt{v,     low_, high_, lowest_, highest_, 0, 0, 0, track_, label, chartTimeLabel(local),
             false, false};
    if (!points_.empty()) {
        pt.fromValue = points_.back().value;
        pt.fromLow = points_.back().low;
        pt.fromHigh = points_.back().high;
    }
    // The first strip of an hour is a light band.
    pt.band = local.tm_hour != lastHour_;
    lastHour_ = local.tm_hour;
    pt.withLabel = label != lastLabel_;
    if (pt.withLabel) lastLabel_ = label;
    points_.push_back(pt);
    if (points_.size() > kKeptPoints) points_.pop_front();

    if (image_.isNull() || image_.width() != width() || image_.height() != height() + 1) {
        redraw();
    } else {
        drawPoint(points_.back());
        previousX_ = chartX(v, low_, high_, image_.width(), left_);
    }
    update();
}

void ListenerChart::drawPoint(const Point& pt) {
    const int W = image_.width(), H = image_.height() - 1;
    // Scroll everything up by one strip.
    if (H > kStrip) {
        uchar* bits = image_.bits();
        const qsizetype line = image_.bytesPerLine();
        std::memmove(bits, bits + line * kStrip, static_cast<std::size_t>(line * (H + 1 - kStrip)));
    }
    QPainter p(&image_);
    const QRect strip(0, H - kStrip, W, kStrip);
    p.fillRect(strip, pt.band ? kText : kBackground);
    const QColor textColour = pt.band ? kBackground : kText;
    const int L = left_;
    const int x = chartX(pt.value, pt.low, pt.high, W, L);
    const int from = pt.fromHigh == 0 ? L : chartX(pt.fromValue, pt.fromLow, pt.fromHigh, W, L);
    if (pt.withLabel) {
        p.setPen(textColour);
        p.setFont(chartFont(8));
        p.drawText(QRect(0, H - 12, W, 12), Qt::AlignLeft | Qt::AlignTop, pt.time);
        p.drawText(QRect(W - 180, H - 12, 180, 12), Qt::AlignLeft | Qt::AlignTop, pt.label);
        p.setPen(QPen(pt.track, 2, Qt::SolidLine));
        p.drawLine(L, H - 11, from, H - 11);
        p.setPen(QPen(pt.track, 1, Qt::DotLine));
        p.drawLine(from, H - 11, W, H - 11);
        p.drawLine(0, H - 11, L, H - 11);
    }
    // The bar: from the previous value's end at the strip's top to this value at its bottom.
    p.setPen(Qt::NoPen);
    p.setBrush(trackFillFor(pt.track));
    const QPoint bar[] = {{L, H - kStrip}, {L, H}, {x, H}, {from, H - kStrip}};
    p.drawPolygon(bar, 4);
    p.setPen(QPen(kGrid, 1));
    p.drawLine(0, H, W, H);
    p.setPen(QPen(pt.track, 1));
    p.drawLine(from, H - kStrip, x, H);
    p.setPen(textColour);
    p.setFont(chartFont(7));
    p.drawText(QRect(x, H - 12, 60, 12), Qt::AlignLeft | Qt::AlignTop,
               QString(" %1").arg(pt.value));
    drawHeaderAndGrid(p, pt);
}

void ListenerChart::drawHeaderAndGrid(QPainter& p, const Point& pt) {
    const int W = image_.width(), H = image_.height() - 1, L = left_;
    p.setPen(kBackground);
    p.drawLine(0, 0, W, 0);
    p.fillRect(QRect(0, 0, W, kStrip), kHeader);
    p.setFont(chartFont(7));
    p.setPen(kText);
    const QRect header(0, 0, W, kStrip);
    p.drawText(header.adjusted(0, -2, 0, 2), Qt::AlignLeft | Qt::AlignVCenter, "Time");
    p.drawText(QRect(L, -2, 60, kStrip + 4), Qt::AlignLeft | Qt::AlignVCenter, " 0");
    p.drawText(QRect(W - 200, -2, 60, kStrip + 4), Qt::AlignLeft | Qt::AlignVCenter,
               QString(" %1").arg(pt.high));
    p.drawText(QRect(W - 180, -2, 180, kStrip + 4), Qt::AlignHCenter | Qt::AlignVCenter, "Track");
    const int xl = chartX(pt.lowest, pt.low, pt.high, W, L);
    const int xh = chartX(pt.highest, pt.low, pt.high, W, L);
    p.setPen(QColor(0, 0, 255));
    p.drawLine(xl, 0, xl, kStrip);
    p.drawText(QRect(xl - 61, -2, 60, kStrip + 4), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(pt.lowest));
    p.setPen(QColor(255, 0, 0));
    p.drawLine(xh, 0, xh, kStrip);
    p.drawText(QRect(xh + 2, -2, 60, kStrip + 4), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(pt.highest));
    p.setPen(QPen(kGrid, 1));
    p.drawLine(0, kStrip, W, kStrip);
    p.drawLine(L, 0, L, H);
    p.drawLine(W - 182, 0, W - 182, H);
    p.setPen(QPen(kGrid, 1, Qt::DotLine));
    p.drawLine(W - 200, 0, W - 200, H);
}

GraphWindow::GraphWindow(const Station& station, QWidget* parent)
    : QDialog(parent), station_(station) {
    setWindowTitle("History Graph");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    chart_ = new ListenerChart(this);
    layout->addWidget(chart_);
    chart_->setRange(0, chartValue(std::max<std::int64_t>(1, station_.snapshot()->sums.capacity)));
    resize(600, 480);
    // The timer runs while hidden too, so that the history is complete when the window shows.
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &GraphWindow::tick);
    timer_.start();
}

void GraphWindow::tick() {
    // The published sums, so that the graph shows what the pages and the window show; one point
    // per check cycle, so that it stays a history of cycles while the sums move as rows finish.
    const SnapshotPtr snap = station_.snapshot();
    if (snap->totals.touchCount == lastTouch_) return;
    lastTouch_ = snap->totals.touchCount;
    const Sums& sums = snap->sums;
    chart_->setTrackColour(colour_);
    chart_->setRange(0, chartValue(std::max<std::int64_t>(1, sums.capacity)));
    const auto now = static_cast<std::time_t>(station_.now());
    std::tm local{};
    localtime_r(&now, &local);
    chart_->addPoint(chartValue(sums.listeners),
                     QString::fromStdString(snap->history.slot(0).title), local);
}

}  // namespace zarnik
