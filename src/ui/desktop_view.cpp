/*
 * Carries a station's view calls from worker threads to the GUI thread. Each call is wrapped in a
 * lambda and queued on receiver_ with invokeMethod. When it runs, face() gives the attached face
 * only while that face's QObject lives, so calls with no window, or after it is gone, are dropped.
 * Credentials are the one call that blocks: the asking thread registers a CredentialRequest,
 * queues it to the face, and waits on the request's condition variable until finish() comes from
 * the dialog, from a missing window or from shutdown(). published() merges repeated refreshes
 * through an atomic flag.
 */
#include "ui/desktop_view.h"

#include <QMetaObject>

namespace zarnik {

// The first answer wins and later ones are ignored, so shutdown() and a dialog may both finish the
// same request. The waiters are woken after the lock is released.
void CredentialRequest::finish(std::optional<Credentials> a) {
    {
        std::lock_guard lock(mutex);
        if (done) return;
        done = true;
        answer = std::move(a);
    }
    cv.notify_all();
}

std::optional<Credentials> CredentialRequest::wait() {
    std::unique_lock lock(mutex);
    // The predicate also covers a finish() that came before this wait began.
    cv.wait(lock, [this] { return done; });
    return answer;
}

DesktopView::DesktopView() = default;

DesktopView::~DesktopView() {
    shutdown();
}

void DesktopView::attach(DesktopFace* face) {
    face_ = face;
    // The object is held in a QPointer, which Qt clears when the object is destroyed.
    faceObject_ = face ? face->faceObject() : nullptr;
}

DesktopFace* DesktopView::face() const {
    // Null once the face's object is gone, even if attach() was never called again.
    return faceObject_ ? face_ : nullptr;
}

template <typename Fn>
void DesktopView::queue(Fn fn) {
    QMetaObject::invokeMethod(
        &receiver_,
        [this, fn = std::move(fn)] {
            // Checked when the call runs, not when it is queued, because the window may come or go
            // in between.
            if (DesktopFace* f = face()) fn(*f);
        },
        Qt::QueuedConnection);
}

void DesktopView::shutdown() {
    std::vector<std::shared_ptr<CredentialRequest>> waiting;
    {
        std::lock_guard lock(requestsMutex_);
        // Later askCredentials() calls see this flag and return "none" without queuing.
        shutdown_ = true;
        waiting.swap(requests_);
    }
    // Finished outside the lock. Each woken asker then takes the lock to erase its request, which
    // is no longer in the list.
    for (auto& r : waiting) r->finish(std::nullopt);
}

void DesktopView::published() {
    // Snapshots may come faster than the window paints: one refresh serves all that wait.
    if (cellsDirty_.exchange(true)) return;
    QMetaObject::invokeMethod(
        &receiver_,
        [this] {
            // Cleared first, also when no window is there yet, so that later writes ask again.
            cellsDirty_.store(false);
            if (DesktopFace* f = face()) f->refreshCells();
        },
        Qt::QueuedConnection);
}

void DesktopView::listChanged() {
    queue([](DesktopFace& w) { w.reloadList(); });
}

void DesktopView::showRow(int index) {
    queue([index](DesktopFace& w) { w.scrollToRow(index); });
}

void DesktopView::nowPlaying(const std::string& song) {
    queue([s = QString::fromStdString(song)](DesktopFace& w) { w.setSong(s); });
}

void DesktopView::listenerField(const std::string& text) {
    queue([t = QString::fromStdString(text)](DesktopFace& w) { w.setListenerField(t); });
}

void DesktopView::statusLine(const std::string& text) {
    queue([t = QString::fromStdString(text)](DesktopFace& w) { w.setStatusText(t); });
}

void DesktopView::countdownFrame(int frame) {
    queue([frame](DesktopFace& w) { w.setCountdownFrame(frame); });
}

void DesktopView::trayIcon(TrayIconSet set, int index) {
    queue([set, index](DesktopFace& w) { w.setTrayPicture(set, index); });
}

void DesktopView::trayTip(const std::string& text) {
    queue([t = QString::fromStdString(text)](DesktopFace& w) { w.setTrayTip(t); });
}

void DesktopView::trayBalloon(const std::string& text, const std::string& title, BalloonIcon icon,
                              int seconds) {
    queue([t = QString::fromStdString(text), h = QString::fromStdString(title), icon,
           seconds](DesktopFace& w) { w.showBalloon(t, h, icon, seconds); });
}

void DesktopView::trackColour(int index) {
    queue([index](DesktopFace& w) { w.setTrackColour(index); });
}

// Only the offline count reaches the face; the other figures are not used here.
void DesktopView::cycleDone(std::uint64_t, std::int64_t, std::int64_t, int offline) {
    queue([offline](DesktopFace& w) { w.cycleDone(offline); });
}

void DesktopView::logging(bool on) {
    queue([on](DesktopFace& w) { w.setLogging(on); });
}

void DesktopView::message(const std::string& text, const std::string& caption) {
    queue([t = QString::fromStdString(text), c = QString::fromStdString(caption)](DesktopFace& w) {
        w.stationMessage(t, c);
    });
}

void DesktopView::snapColumns() {
    queue([](DesktopFace& w) { w.snapColumns(); });
}

// Blocks the calling thread until the GUI thread answers. Called on the GUI thread itself, the
// wait would stop the loop that has to run the queued question.
std::optional<Credentials> DesktopView::askCredentials(const std::string& address) {
    auto request = std::make_shared<CredentialRequest>();
    request->address = address;
    {
        std::lock_guard lock(requestsMutex_);
        if (shutdown_) return std::nullopt;
        requests_.push_back(request);
    }
    QMetaObject::invokeMethod(
        &receiver_,
        [this, request] {
            if (DesktopFace* f = face())
                f->askCredentials(request);
            else
                request->finish(std::nullopt);
        },
        Qt::QueuedConnection);
    auto answer = request->wait();
    std::lock_guard lock(requestsMutex_);
    // Removed whether the answer came from the dialog or from shutdown(); after shutdown() the
    // list is already empty.
    std::erase(requests_, request);
    return answer;
}

}  // namespace zarnik
