/*
 * Wraps a QSystemTrayIcon with its context menu, tooltip, balloon messages and a timed icon
 * animation. create must run first; until then, the other calls return false or do nothing. The
 * menu items and clicks on the icon only emit signals for the owner to act on. An animation cycles
 * frames_ on a timer after saving the shown icon in restore_, and stopAnimation puts that icon
 * back. When hidden_ is set, new icons and animation frames are not applied.
 */
#include "ui/system_tray.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace zarnik {

namespace {

// At most `max` characters, never half a surrogate pair.
QString cut(const QString& text, int max) {
    if (text.size() <= max) return text;
    // Example: with max 4 and a high surrogate as the fourth character, only three characters are
    // kept.
    int n = max;
    if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}

}  // namespace

CSystemTray::CSystemTray(QObject* parent) : QObject(parent) {
    connect(&animation_, &QTimer::timeout, this, [this] {
        if (frames_.isEmpty()) return;
        // A duration of zero or less runs until stopAnimation is called.
        if (animationSeconds_ > 0 && std::chrono::steady_clock::now() - animationStart_ >=
                                         std::chrono::seconds(animationSeconds_)) {
            stopAnimation();
            return;
        }
        // The frame index wraps to 0 after the last frame.
        frame_ = (frame_ + 1) % frames_.size();
        if (icon_ && !hidden_) icon_->setIcon(frames_[frame_]);
    });
}

CSystemTray::~CSystemTray() {
    // The menu has no parent, so it is deleted here after the icon is removed.
    remove();
    delete menu_;
}

bool CSystemTray::create(QWidget* owner, const QString& tip, const QIcon& icon, bool hidden) {
    // A second call keeps the first icon, ignores its arguments and reports success.
    if (icon_) return true;
    owner_ = owner;
    icon_ = new QSystemTrayIcon(icon, this);
    current_ = icon;
    hidden_ = hidden;
    menu_ = new QMenu("Tray");
    QAction* show = menu_->addAction("Show Zarnik", this, &CSystemTray::showRequested);
    QFont bold = show->font();
    bold.setBold(true);
    show->setFont(bold);
    menu_->setDefaultAction(show);
    menu_->addSeparator();
    menu_->addAction("Current Stats", this, &CSystemTray::statsRequested);
    menu_->addAction("View Graph", this, &CSystemTray::graphRequested);
    menu_->addAction("View Log", this, &CSystemTray::logRequested);
    menu_->addSeparator();
    menu_->addAction("Exit", this, &CSystemTray::exitRequested);
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // A left click runs the menu's default item.
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) {
            // An owner that is already visible is brought forward before showRequested is emitted.
            if (owner_ && owner_->isVisible()) owner_->activateWindow();
            emit showRequested();
        }
    });
    setTooltipText(tip);
    if (!hidden) icon_->show();
    return true;
}

void CSystemTray::remove() {
    if (!icon_ || removed_) return;
    // remove acts once; later calls return at the check above.
    removed_ = true;
    stopAnimation();
    icon_->hide();
}

bool CSystemTray::setIcon(const QIcon& icon) {
    // While hidden, the new icon is neither shown nor stored.
    if (!isCreated() || hidden_) return false;
    current_ = icon;
    icon_->setIcon(icon);
    return true;
}

bool CSystemTray::setTooltipText(const QString& tip) {
    if (!isCreated()) return false;
    // The tooltip is cut to kMaxTip characters before it is set.
    tip_ = cut(tip, kMaxTip);
    icon_->setToolTip(tip_);
    return true;
}

bool CSystemTray::showBalloon(const QString& text, const QString& title, BalloonIcon kind,
                              int seconds) {
    if (!isCreated() || !QSystemTrayIcon::supportsMessages()) return false;
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
    switch (kind) {
        case BalloonIcon::Info:
            icon = QSystemTrayIcon::Information;
            break;
        case BalloonIcon::Warning:
            icon = QSystemTrayIcon::Warning;
            break;
        case BalloonIcon::Error:
            icon = QSystemTrayIcon::Critical;
            break;
        case BalloonIcon::None:
            break;
    }
    balloonText_ = cut(text, kMaxBalloonText);
    icon_->showMessage(cut(title, kMaxBalloonTitle), balloonText_, icon,
                       std::max(1, seconds) * 1000);
    return true;
}

void CSystemTray::animate(const QVector<QIcon>& icons, int stepMs, int seconds) {
    if (!isCreated() || icons.isEmpty()) return;
    // restore_ is recorded only when no animation runs, so restarting an animation restores the
    // original icon rather than a frame.
    if (!animation_.isActive()) restore_ = current_;
    frames_ = icons;
    frame_ = 0;
    animationSeconds_ = seconds;
    animationStart_ = std::chrono::steady_clock::now();
    if (!hidden_) icon_->setIcon(frames_[0]);
    // Steps shorter than 10 ms are raised to 10 ms.
    animation_.start(std::max(10, stepMs));
}

void CSystemTray::stopAnimation() {
    // Without a running animation nothing changes, so remove and repeated stops leave the icon as
    // it is.
    if (!animation_.isActive()) return;
    animation_.stop();
    frames_.clear();
    current_ = restore_;
    if (icon_ && !hidden_) icon_->setIcon(restore_);
}

}  // namespace zarnik
