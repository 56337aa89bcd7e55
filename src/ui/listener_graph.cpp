#include "ui/listener_graph.h"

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

int chartX(int v, int low, int high, int width) {
    if (high <= low) return ListenerChart::kLeft;
    return ListenerChart::kLeft +
           static_cast<int>(static_cast<double>(v - low) / (high - low) * (width - 200));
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

QString& ListenerChart::lastLabel() {
    static QString label;
    return label;
}

ListenerChart::ListenerChart(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(260, 60);
}

void ListenerChart::setRange(int low, int high) {
    low_ = low;
    high_ = std::max(low + 1, high);
}

void ListenerChart::resizeEvent(QResizeEvent*) {
    // The history stays where it was against the bottom edge. One row more than the control:
    // the grid line along the bottom edge (y = H) lies just below what is shown.
    QImage fresh(std::max(1, width()), std::max(1, height()) + 1, QImage::Format_RGB32);
    fresh.fill(kBackground);
    if (!image_.isNull()) {
        QPainter p(&fresh);
        p.drawImage(0, fresh.height() - image_.height(), image_);
    }
    image_ = std::move(fresh);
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
    if (image_.isNull() || image_.width() != width() || image_.height() != height() + 1)
        resizeEvent(nullptr);
    v = std::clamp(v, low_, high_);
    lowest_ = std::min(lowest_, v);
    highest_ = std::max(highest_, v);
    lastValue_ = v;
    label_ = label;
    const int W = image_.width(), H = image_.height() - 1;

    // Scroll everything up by one strip.
    if (H > kStrip) {
        uchar* bits = image_.bits();
        const qsizetype line = image_.bytesPerLine();
        std::memmove(bits, bits + line * kStrip, static_cast<std::size_t>(line * (H + 1 - kStrip)));
    }
    QPainter p(&image_);
    const QRect strip(0, H - kStrip, W, kStrip);
    QColor textColour;
    if (local.tm_hour == lastHour_) {
        p.fillRect(strip, kBackground);
        textColour = kText;
    } else {
        // The first strip of an hour is a light band.
        p.fillRect(strip, kText);
        textColour = kBackground;
        lastHour_ = local.tm_hour;
    }
    const int x = chartX(v, low_, high_, W);
    const QRect textRow(0, H - 12, W, 12);
    if (label != lastLabel()) {
        p.setPen(textColour);
        p.setFont(chartFont(8));
        p.drawText(textRow.adjusted(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                   chartTimeLabel(local));
        p.drawText(QRect(W - 180, H - 12, 180, 12), Qt::AlignLeft | Qt::AlignTop, label);
        p.setPen(QPen(track_, 2, Qt::SolidLine));
        p.drawLine(kLeft, H - 11, previousX_, H - 11);
        p.setPen(QPen(track_, 1, Qt::DotLine));
        p.drawLine(previousX_, H - 11, W, H - 11);
        p.drawLine(0, H - 11, kLeft, H - 11);
        lastLabel() = label;
    }
    // The bar: from the previous value's end at the strip's top to this value at its bottom.
    p.setPen(Qt::NoPen);
    p.setBrush(trackFillFor(track_));
    const QPoint bar[] = {{kLeft, H - kStrip}, {kLeft, H}, {x, H}, {previousX_, H - kStrip}};
    p.drawPolygon(bar, 4);
    p.setPen(QPen(kGrid, 1));
    p.drawLine(0, H, W, H);
    p.setPen(QPen(track_, 1));
    p.drawLine(previousX_, H - kStrip, x, H);
    p.setPen(textColour);
    p.setFont(chartFont(7));
    p.drawText(QRect(x, H - 12, 60, 12), Qt::AlignLeft | Qt::AlignTop, QString(" %1").arg(v));

    drawHeaderAndGrid(p);
    previousX_ = x;
    p.end();
    update();
}

void ListenerChart::drawHeaderAndGrid(QPainter& p) {
    const int W = image_.width(), H = image_.height() - 1;
    p.setPen(kBackground);
    p.drawLine(0, 0, W, 0);
    p.fillRect(QRect(0, 0, W, kStrip), kHeader);
    p.setFont(chartFont(7));
    p.setPen(kText);
    const QRect header(0, 0, W, kStrip);
    p.drawText(header.adjusted(0, -2, 0, 2), Qt::AlignLeft | Qt::AlignVCenter, "Time");
    p.drawText(QRect(kLeft, -2, 60, kStrip + 4), Qt::AlignLeft | Qt::AlignVCenter, " 0");
    p.drawText(QRect(W - 200, -2, 60, kStrip + 4), Qt::AlignLeft | Qt::AlignVCenter,
               QString(" %1").arg(high_));
    p.drawText(QRect(W - 180, -2, 180, kStrip + 4), Qt::AlignHCenter | Qt::AlignVCenter, "Track");
    if (highest_ >= lowest_) {
        const int xl = chartX(lowest_, low_, high_, W);
        const int xh = chartX(highest_, low_, high_, W);
        p.setPen(QColor(0, 0, 255));
        p.drawLine(xl, 0, xl, kStrip);
        p.drawText(QRect(xl - 61, -2, 60, kStrip + 4), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(lowest_));
        p.setPen(QColor(255, 0, 0));
        p.drawLine(xh, 0, xh, kStrip);
        p.drawText(QRect(xh + 2, -2, 60, kStrip + 4), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(highest_));
    }
    p.setPen(QPen(kGrid, 1));
    p.drawLine(0, kStrip, W, kStrip);
    p.drawLine(kLeft, 0, kLeft, H);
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
    chart_->setRange(0, chartValue(std::max<std::int64_t>(1, station_.totals().totalMaxListeners)));
    resize(600, 480);
    // The timer runs while hidden too, so that the history is complete when the window shows.
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &GraphWindow::tick);
    timer_.start();
}

void GraphWindow::tick() {
    const ListTotals t = station_.totals();
    if (t.totalListeners == lastCount_) return;
    lastCount_ = t.totalListeners;
    chart_->setTrackColour(colour_);
    chart_->setRange(0, chartValue(std::max<std::int64_t>(1, t.totalMaxListeners)));
    chart_->addPoint(chartValue(t.totalListeners),
                     QString::fromStdString(station_.history().slot(0).title));
}

}  // namespace zarnik
