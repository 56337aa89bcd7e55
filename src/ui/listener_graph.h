#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <ctime>

namespace zarnik {

class Station;

// x of value `v` on a chart `width` pixels wide with the range low..high.
int chartX(int v, int low, int high, int width);
// "3:05p": hour without a leading zero, minutes, "a" or "p".
QString chartTimeLabel(const std::tm& local);
// Track colours by index (yellow, green, blue) and their darker bar fills.
QColor trackColourFor(int index);
QColor trackFillFor(const QColor& track);

// The strip chart of listeners: every point scrolls the picture up by one 10-pixel strip and
// draws the new strip, the header and the grid on an off-screen image; painting only copies it.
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
    int lastHour() const { return lastHour_; }
    // The title written last on any chart of the program.
    static QString& lastLabel();

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    void drawHeaderAndGrid(class QPainter& p);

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
};

// "History Graph": the chart over the whole window, fed every 100 ms from the station's totals
// when the listener count changed. Closing hides it; its timer runs on.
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
    std::int64_t lastCount_ = 0;
};

}  // namespace zarnik
