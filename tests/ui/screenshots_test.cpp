// Pictures of the windows for a person to look at: taken only when ZARNIK_SCREENSHOT_DIR names a
// folder (scripts/desk_screenshots.sh runs this under Xvfb with a tray host).
#include <QDir>
#include <QScreen>
#include <QTimer>

#include "ui/listener_graph.h"
#include "ui/options_sheet.h"
#include "ui/stats_window.h"
#include "ui/system_tray.h"
#include "ui_fixture.h"

namespace zarnik::uitest {

namespace {

// Declared ahead of fillRow so that fillRow can call it; fillCells takes the row's listGuard and
// releases it on return, so the guard is no longer held when fillRow calls rowUpdated.
void fillCells(ServerRow& r, const char* type, const char* description, const char* song,
               const char* status, int listeners, int max, int bitrate);

void fillRow(Station& st, int i, const char* type, const char* description, const char* song,
             const char* status, int listeners, int max, int bitrate) {
    // The row is reached through the fixture's rowHandle, which gets it from Station::loadList the
    // way a loaded list is handed over.
    auto row = rowHandle(st, static_cast<std::size_t>(i));
    fillCells(*row, type, description, song, status, listeners, max, bitrate);
    // Told as a probe tells, so that the next snapshot shows it.
    st.rowUpdated(row);
}

void fillCells(ServerRow& r, const char* type, const char* description, const char* song,
               const char* status, int listeners, int max, int bitrate) {
    ServerRow* row = &r;
    std::lock_guard guard(row->listGuard);
    // The icon is chosen by an exact match on the type text: "SHOUTcast" and "Icecast2" get their
    // own icons, and any other text, such as "Zarnik/1.1.1" on row 3, gets kIconPeer.
    row->icon = std::string(type) == "SHOUTcast"  ? kIconShoutcast
                : std::string(type) == "Icecast2" ? kIconIcecast
                                                  : kIconPeer;
    row->entry.serverType = type;
    row->entry.description = description;
    row->entry.status = status;
    // The entry keeps the figures as Figure values, while the Listeners cell below gets them as
    // text, so 42 and 100 show as "42/100".
    row->entry.listeners = Figure::of(listeners);
    row->entry.maxListeners = Figure::of(max);
    row->cell(Column::Description) = description;
    row->cell(Column::Song) = song;
    row->cell(Column::Status) = status;
    row->cell(Column::Listeners) = std::to_string(listeners) + "/" + std::to_string(max);
    // With bitrate 128 the cell reads "128 kbps"; the offline row passes 0 and reads "0 kbps".
    row->cell(Column::Bitrate) = std::to_string(bitrate) + " kbps";
}

void wait(int ms) {
    QTest::qWait(ms);
}

}  // namespace

class Screenshots : public QObject {
    Q_OBJECT
    QString dir_;

    void shoot(const QString& name, QWidget* w) {
        // The 400 ms wait lets queued events and repaints run, so the grab shows the widget as
        // laid out.
        wait(400);
        w->grab().save(dir_ + "/" + name + ".png");
    }

  private slots:
    void windows() {
        // A skip in initTestCase would also skip the classes run after this one.
        dir_ = qEnvironmentVariable("ZARNIK_SCREENSHOT_DIR");
        // The check is made here, so only this slot is skipped when the variable is empty.
        if (dir_.isEmpty()) QSKIP("ZARNIK_SCREENSHOT_DIR not set");
        QDir().mkpath(dir_);
        AppSettings s;
        s.SysDisp = 3;
        Desk d(s);
        // Five rows are added in this order; the fillRow calls below address them by index 0 to 4.
        d.add({"radio.example.net:8000", "relay1.example.net:8000", "relay2.example.net:8010",
               "peer.example.org:4000", "backup.example.net:8000"});
        fillRow(*d.station, 0, "SHOUTcast", "Example Radio - main", "Artist One - First Song",
                "Online", 42, 100, 128);
        fillRow(*d.station, 1, "Icecast2", "Example Radio relay", "Artist One - First Song",
                "Online", 17, 50, 128);
        fillRow(*d.station, 2, "Icecast2", "Example Radio relay 2", "", "Offline", 0, 0, 0);
        fillRow(*d.station, 3, "Zarnik/1.1.1", "A peer station", "Someone - Else", "Online", 8, 32,
                64);
        fillRow(*d.station, 4, "SHOUTcast", "Backup", "Artist One - First Song", "Online", 0, 20,
                128);
        d.station->setDefaultServer(0);
        ListTotals t;
        // This is 259200 + 14400 + 300 + 6 = 273906 seconds; durationText writes it as "3 days
        // 04:05:06".
        t.timeOnline = 3 * 86400 + 4 * 3600 + 5 * 60 + 6;
        t.currentBandwidth = 9240;
        t.totalTransferredD = 812345678;
        // These sums match the rows: 42+17+0+8+0 = 67 listeners and 100+50+0+32+20 = 202 places,
        // the same as the "67/202" field set below.
        t.totalListeners = 67;
        t.totalMaxListeners = 202;
        t.averageListeners = 55.4f;
        t.listenerSeconds = 1234567;
        t.touchCount = 4321;
        d.station->setTotals(t);
        d.window->setSong("Artist One - First Song");
        d.window->setListenerField("67/202");
        d.window->setCountdownFrame(3);
        d.view.trayIcon(TrayIconSet::Gauge, 4);
        // Settles after every change, so the main window has taken the pending snapshot and the
        // tray picture before any shot is taken.
        d.settle();
        // Every window at its default size.
        d.window->move(0, 40);
        d.window->selectRows({1});
        shoot("main_window", d.window.get());

        // currentStats opens the statistics window, which is then placed beside the main window.
        d.window->currentStats();
        d.window->statsWindow()->move(780, 40);
        shoot("current_stats", d.window->statsWindow());

        // The graph is fed while hidden, as during logging, and shown afterwards.
        GraphWindow* g = d.window->graphWindow();
        const char* songs[] = {"Artist One - First Song", "Artist Two - Second", "Third - Song"};
        int v = 20;
        // Thirty points: tm_hour runs 11, 12, 13 while tm_min steps by 5 and wraps to 0 every
        // twelve points. The step (i%5)*7-12 cycles through -12, -5, +2, +9, +16, for a net +10
        // every five points, so from 20 it goes 8, 3, 5, 14, 30. The clamp keeps v inside the
        // 0..202 range the chart is given.
        for (int i = 0; i < 30; ++i) {
            std::tm tm{};
            tm.tm_hour = 11 + i / 12;
            tm.tm_min = (i * 5) % 60;
            v = std::clamp(v + (i % 5) * 7 - 12, 0, 202);
            // Colour and song change together every ten points, and i/10 stays at 0..2 within the
            // three songs.
            g->chart()->setTrackColour(trackColourFor(i / 10));
            g->chart()->setRange(0, 202);
            g->chart()->addPoint(v, songs[i / 10], tm);
        }
        d.window->showGraph();
        g->move(660, 330);
        shoot("graph", g);

        // The timer is set before showOptions so that it runs from within the wait while the sheet
        // is open; it finds the sheet through activeModalWidget and does nothing if no
        // COptionsSheet is modal at that moment.
        QTimer::singleShot(0, [this] {
            auto* sheet = qobject_cast<COptionsSheet*>(QApplication::activeModalWidget());
            if (!sheet) return;
            sheet->move(650, 420);
            shoot("options_general", sheet);
            sheet->setCurrentPage(3);
            shoot("options_web", sheet);
            sheet->setCurrentPage(4);
            shoot("options_alerts", sheet);
            // The whole screen, with the tray host, while everything is open.
            wait(300);
            // grabWindow(0) takes the whole screen, tray host included, instead of a single
            // widget.
            QGuiApplication::primaryScreen()->grabWindow(0).save(dir_ + "/screen.png");
            // Rejecting the sheet ends its modal wait, so showOptions returns and the slot can
            // finish.
            sheet->reject();
        });
        d.window->showOptions();
    }
};
// The macro adds this class to the registry that main() runs.
ZARNIK_UI_TEST(Screenshots);

}  // namespace zarnik::uitest

#include "screenshots_test.moc"
