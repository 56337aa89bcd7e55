#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>
#include <chrono>

#include "monitor/station_view.h"

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace zarnik {

// The icon in the desktop's notification area: picture, tip, balloons, an animation and the
// "Tray" menu. Without a tray host the icon object still exists (a host that appears later
// shows it), and every call is harmless.
class CSystemTray : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxTip = 127;
    static constexpr int kMaxBalloonText = 255;
    static constexpr int kMaxBalloonTitle = 63;

    explicit CSystemTray(QObject* parent = nullptr);
    ~CSystemTray() override;

    // Adds the icon (hidden when asked); false when it could not be made.
    bool create(QWidget* owner, const QString& tip, const QIcon& icon, bool hidden = false);
    bool isCreated() const { return icon_ != nullptr && !removed_; }
    // Deletes the icon from the tray (once).
    void remove();
    bool setIcon(const QIcon& icon);
    bool setTooltipText(const QString& tip);
    QString tooltipText() const { return tip_; }
    bool showBalloon(const QString& text, const QString& title, BalloonIcon icon, int seconds);
    QString lastBalloonText() const { return balloonText_; }
    // Steps through `icons` every `stepMs`; after `seconds` (0: until stopped) the icon from
    // before the animation comes back.
    void animate(const QVector<QIcon>& icons, int stepMs, int seconds);
    void stopAnimation();
    QMenu* menu() const { return menu_; }
    QIcon icon() const { return current_; }

  signals:
    void showRequested();
    void statsRequested();
    void graphRequested();
    void logRequested();
    void exitRequested();

  private:
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    QPointer<QWidget> owner_;
    QIcon current_;
    QString tip_;
    QString balloonText_;
    bool removed_ = false;
    bool hidden_ = false;

    QTimer animation_;
    QVector<QIcon> frames_;
    int frame_ = 0;
    std::chrono::steady_clock::time_point animationStart_;
    int animationSeconds_ = 0;
    QIcon restore_;
};

}  // namespace zarnik
