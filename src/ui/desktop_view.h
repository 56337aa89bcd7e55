#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "monitor/station_view.h"

namespace zarnik {

// A probe's question for credentials, answered on the GUI thread while the probe waits.
struct CredentialRequest {
    std::string address;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<Credentials> answer;

    void finish(std::optional<Credentials> a);
    std::optional<Credentials> wait();
};

// What the desktop view carries the station's calls out on, on the GUI thread: the main window.
class DesktopFace {
  public:
    virtual void reloadList() = 0;
    virtual void refreshCells() = 0;
    virtual void scrollToRow(int row) = 0;
    virtual void setSong(const QString& song) = 0;
    virtual void setListenerField(const QString& text) = 0;
    virtual void setStatusText(const QString& text) = 0;
    virtual void setCountdownFrame(int frame) = 0;
    virtual void setTrayPicture(TrayIconSet set, int index) = 0;
    virtual void setTrayTip(const QString& text) = 0;
    virtual void showBalloon(const QString& text, const QString& title, BalloonIcon icon,
                             int seconds) = 0;
    virtual void setTrackColour(int index) = 0;
    virtual void cycleDone(int offline) = 0;
    virtual void setLogging(bool on) = 0;
    virtual void stationMessage(const QString& text, const QString& caption) = 0;
    virtual void askCredentials(const std::shared_ptr<CredentialRequest>& request) = 0;
    virtual void snapColumns() = 0;
    // The object whose end is the face's end: queued calls check it before they run.
    virtual QObject* faceObject() = 0;

  protected:
    ~DesktopFace() = default;
};

// The station's view for the desktop: every call is queued onto the GUI thread and carried out
// there by the main window; nothing here touches a widget from a worker thread.
class DesktopView : public StationView {
  public:
    DesktopView();
    ~DesktopView() override;

    // GUI thread: the face that carries out the calls (none: calls are dropped).
    void attach(DesktopFace* face);
    // Answers every waiting and later credentials question with "none", so that no probe waits
    // for a window that is closing.
    void shutdown();
    void setWindowShown(bool shown) { windowShown_.store(shown); }

    void published() override;
    void listChanged() override;
    void showRow(int index) override;
    void nowPlaying(const std::string& song) override;
    void listenerField(const std::string& text) override;
    void statusLine(const std::string& text) override;
    void countdownFrame(int frame) override;
    void trayIcon(TrayIconSet set, int index) override;
    void trayTip(const std::string& text) override;
    void trayBalloon(const std::string& text, const std::string& title, BalloonIcon icon,
                     int seconds) override;
    void trackColour(int index) override;
    void cycleDone(std::uint64_t touchCount, std::int64_t listeners, std::int64_t capacity,
                   int offline) override;
    void logging(bool on) override;
    void message(const std::string& text, const std::string& caption) override;
    std::optional<Credentials> askCredentials(const std::string& address) override;
    bool windowShown() const override { return windowShown_.load(); }
    void snapColumns() override;

  private:
    template <typename Fn>
    void queue(Fn fn);
    // GUI thread: the face while its object lives.
    DesktopFace* face() const;

    QObject receiver_;  // lives on the GUI thread; queued calls run in its context
    DesktopFace* face_ = nullptr;
    QPointer<QObject> faceObject_;  // cleared when the face's object goes
    std::atomic<bool> windowShown_{true};
    std::atomic<bool> cellsDirty_{false};

    std::mutex requestsMutex_;
    std::vector<std::shared_ptr<CredentialRequest>> requests_;
    bool shutdown_ = false;
};

}  // namespace zarnik
