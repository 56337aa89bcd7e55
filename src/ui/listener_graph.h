#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <ctime>
#include <deque>

namespace zarnik {

class Station;

// x of value `v` on a chart `width` pixels wide with the range low..high and a left margin of
// `left` pixels; full scale lies 170 pixels from the right edge.
int chartX(int v, int low, int high, int width, int left = 30);
// "3:05p": hour without a leading zero, minutes, "a" or "p".
QString chartTimeLabel(const std::tm& local);
// Track colours by index (yellow, green, blue) and their darker bar fills.
QColor trackColourFor(int index);
QColor trackFillFor(const QColor& track);

// The strip chart of listeners: every point scrolls the picture up by one 10-pixel strip and
// draws the new strip, the header and the grid on an off-screen image; painting only copies it.
// The points themselves are kept too (as many as the tallest picture shows), so that a new size
// (the first show of a window that was hidden, a resize) redraws the picture exactly as a chart
// of that size would have drawn it all along.
class ListenerChart : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kStrip = 10;
    static constexpr int kLeft = 30;

    explicit ListenerChart(QWidget* parent = nullptr);

    void setRange(int low, int high);
    void setTrackColour(const QColor& colour) { track_ = colour; }
    void addPoint(int value, const QString& label);
    void addPoint(int value, const QString& label, const std::tm& local);

    const QImage& image() const { return image_; }
    int low() const { return low_; }
    int high() const { return high_; }
    int lowest() const { return lowest_; }
    int highest() const { return highest_; }
    int previousX() const { return previousX_; }
    // The left margin: 30 pixels, or wider when the font's time labels ("12:00p") need more.
    int leftMargin() const { return left_; }
    int lastHour() const { return lastHour_; }
    // The title written last on the chart.
    const QString& lastLabel() const { return lastLabel_; }
    // Points kept for redrawing at another size.
    std::size_t keptPoints() const { return points_.size(); }
    // Strips the tallest picture shows, and so the points kept.
    static constexpr std::size_t kKeptPoints = 6000 / kStrip;

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    // Everything one strip is drawn from, decided when the point came.
    struct Point {
        int value, low, high;              // the point and the range it was drawn in
        int lowest, highest;               // the markers after it
        int fromValue, fromLow, fromHigh;  // the previous point's bar end; fromHigh 0: the margin
        QColor track;
        QString label, time;
        bool band;       // first strip of an hour
        bool withLabel;  // a new title: time, title and the track line are written
    };
    void drawPoint(const Point& pt);
    void drawHeaderAndGrid(class QPainter& p, const Point& pt);
    // A fresh picture of the widget's size with the kept points drawn on it.
    void redraw();

    std::deque<Point> points_;
    QString lastLabel_;
    QImage image_;
    int low_ = 0;
    int high_ = 100;
    int lastValue_ = 0;
    int lowest_ = 999999999;
    int highest_ = 0;
    int lastHour_ = 100;
    QColor track_{255, 255, 0};
    QString label_;
    int previousX_ = kLeft;
    int left_ = kLeft;
};

// "History Graph": the chart over the whole window, given a point of the station's sums for each
// check cycle (looked for every 100 ms). Closing hides it; its timer runs on.
class GraphWindow : public QDialog {
    Q_OBJECT
  public:
    GraphWindow(const Station& station, QWidget* parent = nullptr);
    ListenerChart* chart() const { return chart_; }
    void setTrackColour(int index) { colour_ = trackColourFor(index); }
    // One tick of the 100 ms timer.
    void tick();

  private:
    const Station& station_;
    ListenerChart* chart_;
    QTimer timer_;
    QColor colour_{255, 255, 0};
    std::uint64_t lastTouch_ = 0;  // the check cycle of the last point
};

}  // namespace zarnik
