// The statistics window, the listener graph, the tray pictures and the about window.
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTableWidget>

#include "ui/about_dialog.h"
#include "ui/icons.h"
#include "ui/list_rules.h"
#include "ui/listener_graph.h"
#include "ui/server_details.h"
#include "ui/stats_format.h"
#include "ui/stats_window.h"
#include "ui/system_tray.h"
#include "ui_fixture.h"

namespace zarnik::uitest {

namespace {

std::tm at(int hour, int minute) {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mday = 1;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

}  // namespace

class ViewsTest : public QObject {
    Q_OBJECT
  private slots:
    void statsTexts() {
        const std::pair<std::uint32_t, const char*> durations[] = {
            {0, "0 days 00:00:00"},
            {90061, "1 days 01:01:01"},
            {4294967295u, "49710 days 06:28:15"}};
        for (auto [s, text] : durations) QCOMPARE(durationText(s), std::string(text));
        const std::pair<double, const char*> rates[] = {{0, "0 Kbps/0 KBps"},
                                                        {1024, "1024 Kbps/128 KBps"},
                                                        {2048, "2.00 Mbps/256 KBps"},
                                                        {3 * 1048576.0, "3.00 Gbps/384.00 MBps"}};
        for (auto [v, text] : rates) QCOMPARE(bitRateText(v), std::string(text));
        const std::pair<double, const char*> totals[] = {{8192, "8.00 Mb/1024 KB"},
                                                         {1024, "1024 Kb/128 KB"},
                                                         {2 * 1073741824.0, "2.00 Tb/256.00 GB"}};
        for (auto [v, text] : totals) QCOMPARE(transferText(v), std::string(text));
    }

    void statsWindowWritesOnlyChangedRows() {
        Desk d;
        ListTotals t;
        t.timeOnline = 90061;
        t.currentBandwidth = 2048;
        t.totalListeners = 3;
        t.totalMaxListeners = 10;
        t.touchCount = 7;
        d.station->setTotals(t);
        d.station->setLogStatus("Not Running");
        d.window->currentStats();
        CurrentStatsWindow* w = d.window->statsWindow();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QString("Current Stats"));
        QTableWidget* list = w->list();
        QCOMPARE(list->rowCount(), 13);
        QCOMPARE(list->item(0, 0)->text(), QString("Time Online:"));
        QCOMPARE(list->item(0, 1)->text(), QString("1 days 01:01:01"));
        QCOMPARE(list->item(1, 1)->text(), QString("2.00 Mbps/256 KBps"));
        QCOMPARE(list->item(5, 1)->text(), QString("3/10"));
        QCOMPARE(list->item(7, 1)->text(), QString("7"));
        QCOMPARE(list->item(8, 0)->text(), QString("------   Services   ------"));
        QCOMPARE(list->item(8, 1)->text(), QString(""));
        QCOMPARE(list->item(9, 1)->text(), QString("Not Running"));
        // The command shows the log service's word in the status line.
        QTRY_COMPARE(d.window->statusField()->text(), QString("Not Running"));

        const int writes = w->cellWrites();
        w->refreshNow();
        QCOMPARE(w->cellWrites(), writes);
        t.totalListeners = 4;
        d.station->setTotals(t);
        w->refreshNow();
        QCOMPARE(w->cellWrites(), writes + 1);
        QCOMPARE(list->item(5, 1)->text(), QString("4/10"));
    }

    void serverDetailsOfAnAddressWithoutName() {
        const ServerDetails dd = lookUpServerDetails("ignored:1", "Icecast2", "127.0.0.9:8000");
        QCOMPARE(dd.ip, std::string("127.0.0.9"));
        QCOMPARE(dd.type, std::string("Icecast2"));
        QCOMPARE(dd.trueLocation, std::string("127.0.0.9:8000"));
        QVERIFY(!dd.hostname.empty());
        const ServerDetails nameless = lookUpServerDetails("192.0.2.1:8000", "SHOUTcast", "");
        QCOMPARE(nameless.ip, std::string("192.0.2.1"));
        QCOMPARE(nameless.hostname, std::string("No Hostname found"));

        // The window fills the lookups in when they answer.
        ServerDetailsDialog dialog(nullptr, "192.0.2.1:8000", "SHOUTcast", "");
        QCOMPARE(dialog.windowTitle(), QString("Server Details"));
        QCOMPARE(dialog.list()->item(2, 1)->text(), QString("SHOUTcast"));
        QTRY_VERIFY(dialog.lookupsDone());
        QCOMPARE(dialog.list()->item(0, 1)->text(), QString("192.0.2.1"));
        QCOMPARE(dialog.list()->item(1, 1)->text(), QString("No Hostname found"));
        QCOMPARE(dialog.list()->item(4, 0)->text(), QString("Listeners:"));
        QCOMPARE(dialog.list()->item(4, 1)->text(), QString(""));
    }

    void graphGeometry() {
        QCOMPARE(chartX(50, 0, 100, 600), 230);
        QCOMPARE(chartX(0, 0, 100, 600), 30);
        QCOMPARE(chartX(100, 0, 100, 600), 430);
        QCOMPARE(chartTimeLabel(at(15, 5)), QString("3:05p"));
        QCOMPARE(chartTimeLabel(at(0, 30)), QString("12:30a"));
        QCOMPARE(chartTimeLabel(at(12, 0)), QString("12:00p"));
    }

    void graphStripsBandsAndClamping() {
        ListenerChart chart;
        chart.resize(600, 300);
        chart.setRange(0, 100);
        const QColor background(0, 51, 51), band(0, 153, 153);
        chart.addPoint(50, "Song A", at(15, 5));
        QCOMPARE(chart.previousX(), 230);
        // The first strip of an hour is a light band, the next in the same hour is not.
        const QImage& img = chart.image();
        QCOMPARE(QColor(img.pixel(580, 296)).rgb(), band.rgb());
        chart.addPoint(60, "Song A", at(15, 6));
        QCOMPARE(QColor(chart.image().pixel(580, 296)).rgb(), background.rgb());
        // The earlier band has moved up by one strip.
        QCOMPARE(QColor(chart.image().pixel(580, 286)).rgb(), band.rgb());
        chart.addPoint(70, "Song B", at(16, 0));
        QCOMPARE(QColor(chart.image().pixel(580, 296)).rgb(), band.rgb());

        // A value above full scale is drawn at full scale; the markers keep the clamped value.
        chart.addPoint(250, "Song B", at(16, 1));
        QCOMPARE(chart.previousX(), 430);
        QCOMPARE(chart.highest(), 100);
        QCOMPARE(chart.lowest(), 50);
        // The bar is filled with the track colour's dark fill up to x.
        QCOMPARE(QColor(chart.image().pixel(300, 298)).rgb(), QColor(150, 150, 0).rgb());
    }

    void graphAddsAStripOnlyWhenTheCountChanges() {
        Desk d;
        GraphWindow* g = d.window->graphWindow();
        QCOMPARE(g->windowTitle(), QString("History Graph"));
        g->resize(600, 300);
        ListTotals t;
        t.totalListeners = 5;
        t.totalMaxListeners = 10;
        d.station->setTotals(t);
        g->tick();
        const QImage first = g->chart()->image().copy();
        QCOMPARE(g->chart()->high(), 10);
        g->tick();
        g->tick();
        QCOMPARE(g->chart()->image(), first);
        t.totalListeners = 6;
        d.station->setTotals(t);
        g->tick();
        QVERIFY(g->chart()->image() != first);
    }

    void trayIconForEachMode() {
        Desk d;
        d.add({"a:1", "b:2", "c:3"});
        auto setStatus = [&](int row, const char* status) {
            auto r = d.station->list().row(row);
            {
                std::lock_guard guard(r->listGuard);
                r->entry.status = status;
            }
            d.station->rowUpdated(r);
            d.settle();
        };
        using P = std::pair<TrayIconSet, int>;
        d.window->showTrayForMode(2);
        QCOMPARE(d.window->trayPicture(), P(TrayIconSet::ServerStatus, 0));
        setStatus(1, "Offline");
        d.window->showTrayForMode(2);
        QCOMPARE(d.window->trayPicture(), P(TrayIconSet::ServerStatus, 1));
        setStatus(0, "Offline");
        setStatus(2, "Offline");
        d.window->showTrayForMode(2);
        QCOMPARE(d.window->trayPicture(), P(TrayIconSet::ServerStatus, 2));
        d.window->showTrayForMode(0);
        QCOMPARE(d.window->trayPicture(), P(TrayIconSet::Program, 0));
        // Mode 1 waits for the next countdown frame.
        d.window->showTrayForMode(1);
        QCOMPARE(d.window->trayPicture(), P(TrayIconSet::Program, 0));
        // The station's pictures reach the tray through the window.
        d.view.trayIcon(TrayIconSet::Gauge, 13);
        d.settle();
        QCOMPARE(d.window->trayPicture(), P(TrayIconSet::Gauge, 13));
        d.view.trayIcon(TrayIconSet::Gauge, 15);  // no such level: ignored
        d.settle();
        QCOMPARE(d.window->trayPicture(), P(TrayIconSet::Gauge, 13));

        const std::pair<double, int> levels[] = {{0, 0},     {6.99, 0}, {7, 1},
                                                 {97.9, 13}, {98, 14},  {150, 14}};
        for (auto [p, level] : levels) QCOMPARE(gaugeLevel(p), std::optional<int>(level));
        QVERIFY(!gaugeLevel(-1));
        QVERIFY(!gaugeLevel(std::nan("")));
        QCOMPARE(serverStatusIndex(0, 0), 0);
    }

    void trayTipAndBalloonAreCut() {
        Desk d;
        CSystemTray* tray = d.window->tray();
        d.view.trayTip(std::string(200, 't'));
        d.settle();
        QCOMPARE(tray->tooltipText(), QString(127, 't'));
        QCOMPARE(tray->menu()->defaultAction()->text(), QString("Show Zarnik"));
        QStringList items;
        for (QAction* a : tray->menu()->actions()) items << (a->isSeparator() ? "-" : a->text());
        QCOMPARE(items, (QStringList{"Show Zarnik", "-", "Current Stats", "View Graph", "View Log",
                                     "-", "Exit"}));
    }

    void withoutTrayTheOfflineAlertGoesToTheStatusLine() {
        if (QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("a tray host is running");
        Desk d;
        QTRY_COMPARE(d.window->statusField()->text(),
                     QString("No system tray is available: Zarnik runs without its tray icon"));
        d.view.cycleDone(1, 0, 0, 2);
        QTRY_COMPARE(d.window->statusField()->text(),
                     QString("There were 2 server(s) found to be offline."));
        // Minimise stays a plain minimise: the window is not hidden away.
        d.window->showMinimized();
        d.settle();
        QVERIFY(d.window->windowShownFlag());
    }

    void iconSetsAreComplete() {
        const IconSets& s = IconSets::get();
        QVERIFY(!s.program.isNull());
        for (const QIcon& i : s.countdown) QVERIFY(!i.isNull());
        for (const QIcon& i : s.gauge) QVERIFY(!i.isNull());
        for (const QIcon& i : s.serverStatus) QVERIFY(!i.isNull());
        // Neighbouring gauge levels differ (each level is its own picture).
        QVERIFY(drawGaugeLevel(3, 16).toImage() != drawGaugeLevel(4, 16).toImage());
        QVERIFY(drawCountdownFrame(2, 16).toImage() != drawCountdownFrame(3, 16).toImage());
    }

    void aboutStartsOnReadMe() {
        AboutDialog about;
        QCOMPARE(about.windowTitle(), QString("About Zarnik"));
        QCOMPARE(about.tabs()->count(), 3);
        QCOMPARE(about.tabs()->tabText(1), QString("Hot Keys"));
        QCOMPARE(about.text()->toPlainText(), aboutDocument(0));
        QVERIFY(aboutDocument(0).contains("Zarnik 1.1.1"));
        about.tabs()->setCurrentIndex(1);
        QVERIFY(about.text()->toPlainText().contains("Ctrl+M"));
        about.tabs()->setCurrentIndex(2);
        QVERIFY(about.text()->toPlainText().startsWith("Change log"));
        AboutDialog again;
        QCOMPARE(again.tabs()->currentIndex(), 0);
        QCOMPARE(again.text()->toPlainText(), aboutDocument(0));
    }
};
ZARNIK_UI_TEST(ViewsTest);

}  // namespace zarnik::uitest

#include "views_test.moc"
