// The statistics window, the listener graph, the tray pictures and the about window.
#include <QFontMetrics>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTableWidget>

#include "monitor/clock.h"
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

// Only the hour and minute vary between calls. The other fields are fixed so that every call
// builds the same tm, and tm_mday is kept within its 1..31 range.
std::tm at(int hour, int minute) {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mday = 1;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

// Gives the list's first row `listeners` of `capacity` and publishes it with the totals `t`, as a
// probe and a check cycle would.
void showFigures(Desk& d, const ListTotals& t, std::int64_t listeners, std::int64_t capacity) {
    // The row's figures are written under its listGuard; setTotals then publishes them together
    // with the totals.
    auto row = rowHandle(*d.station, 0);
    {
        std::lock_guard guard(row->listGuard);
        row->entry.listeners = Figure::of(listeners);
        row->entry.maxListeners = Figure::of(capacity);
    }
    d.station->setTotals(t);
}

}  // namespace

class ViewsTest : public QObject {
    Q_OBJECT
  private slots:
    void statsTexts() {
        // 90061 = 86400 + 3600 + 60 + 1, which gives one day and one each of hours, minutes and
        // seconds. The largest uint32, 4294967295, leaves 23295 s after 49710 whole days, which is
        // 06:28:15.
        const std::pair<std::uint32_t, const char*> durations[] = {
            {0, "0 days 00:00:00"},
            {90061, "1 days 01:01:01"},
            {4294967295u, "49710 days 06:28:15"}};
        for (auto [s, text] : durations) QCOMPARE(durationText(s), std::string(text));
        // Input is in Kbps and the byte rate is the bit rate divided by 8. 1024 still prints as
        // Kbps; 2048 prints as 2.00 Mbps and 256 KBps. 3*1048576 prints as 3.00 Gbps and, divided
        // by 8 and then by 1024, as 384.00 MBps.
        const std::pair<double, const char*> rates[] = {{0, "0 Kbps/0 KBps"},
                                                        {1024, "1024 Kbps/128 KBps"},
                                                        {2048, "2.00 Mbps/256 KBps"},
                                                        {3 * 1048576.0, "3.00 Gbps/384.00 MBps"}};
        for (auto [v, text] : rates) QCOMPARE(bitRateText(v), std::string(text));
        // Input is in Kb: 8192 Kb is 8.00 Mb and 1024 KB, and 2*1073741824 Kb is 2.00 Tb and
        // 256.00 GB.
        const std::pair<double, const char*> totals[] = {{8192, "8.00 Mb/1024 KB"},
                                                         {1024, "1024 Kb/128 KB"},
                                                         {2 * 1073741824.0, "2.00 Tb/256.00 GB"}};
        for (auto [v, text] : totals) QCOMPARE(transferText(v), std::string(text));
    }

    void statsWindowWritesOnlyChangedRows() {
        Desk d;
        d.add({"a:1"});
        ListTotals t;
        t.timeOnline = 90061;
        t.currentBandwidth = 2048;
        t.touchCount = 7;
        // With 3 of 10 listeners, row 3 shows 3/10 as "30.0%" and row 5 shows "3/10".
        showFigures(d, t, 3, 10);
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
        QCOMPARE(list->item(3, 1)->text(), QString("30.0%"));
        QCOMPARE(list->item(5, 1)->text(), QString("3/10"));
        QCOMPARE(list->item(7, 1)->text(), QString("7"));
        // Row 8 is a section heading with an empty value; the log status set above appears on the
        // row after it.
        QCOMPARE(list->item(8, 0)->text(), QString("------   Services   ------"));
        QCOMPARE(list->item(8, 1)->text(), QString(""));
        QCOMPARE(list->item(9, 1)->text(), QString("Not Running"));
        // The command shows the log service's word in the status line.
        QTRY_COMPARE(d.window->statusField()->text(), QString("Not Running"));

        // cellWrites counts the cells the window has written. A refresh with no changed figure
        // must add none; a change from 3 to 4 listeners must add exactly two.
        const int writes = w->cellWrites();
        w->refreshNow();
        QCOMPARE(w->cellWrites(), writes);
        showFigures(d, t, 4, 10);
        w->refreshNow();
        QCOMPARE(w->cellWrites(), writes + 2);  // the listeners and the consumption
        QCOMPARE(list->item(5, 1)->text(), QString("4/10"));
        QCOMPARE(list->item(3, 1)->text(), QString("40.0%"));
    }

    // At their default sizes the windows show every header, label and usual value whole in the
    // font in use.
    void defaultSizesShowTextsWhole() {
        Desk d;
        d.settle();
        // The checks below hold for this default size of 640 by 420.
        QCOMPARE(d.window->size(), QSize(640, 420));
        QTableView* table = d.window->table();
        const QFontMetrics fm(table->font());
        int used = 0;
        // Each of the six columns is at least as wide as its header's size hint, and their sum
        // must fit the viewport, so no horizontal scrolling is needed.
        for (int c = 0; c < 6; ++c) {
            QVERIFY2(table->columnWidth(c) >= table->horizontalHeader()->sectionSizeHint(c),
                     qPrintable(QString("column %1").arg(c)));
            used += table->columnWidth(c);
        }
        QVERIFY(used <= table->viewport()->width());
        const std::pair<int, const char*> values[] = {
            {0, "relay2.example.net:8010"}, {3, "Checking..."}, {4, "9999/9999"}, {5, "320 kbps"}};
        for (auto [c, text] : values)
            QVERIFY2(table->columnWidth(c) > fm.horizontalAdvance(text), text);

        d.window->currentStats();
        QTableWidget* list = d.window->statsWindow()->list();
        const QFontMetrics sfm(list->font());
        // Settled before the widths are read, so the stats window has finished its layout.
        d.settle();
        for (int r = 0; r < list->rowCount(); ++r)
            QVERIFY2(list->columnWidth(0) > sfm.horizontalAdvance(list->item(r, 0)->text()),
                     qPrintable(list->item(r, 0)->text()));
        // The widest usual value is a rate just below the next unit, so column 1 must be wider
        // than it.
        QVERIFY(list->columnWidth(1) > sfm.horizontalAdvance("999.99 Gbps/999.99 MBps"));
        QVERIFY(list->rowHeight(0) > sfm.height());

        ListenerChart chart;
        QFont eight("Tahoma");
        eight.setPointSize(8);
        // The chart's left margin must hold the widest time label, "12:00p", in 8-point Tahoma.
        QVERIFY(chart.leftMargin() > QFontMetrics(eight).horizontalAdvance("12:00p"));
    }

    void serverDetailsOfAnAddressWithoutName() {
        const ServerDetails dd = lookUpServerDetails("ignored:1", "Icecast2", "127.0.0.9:8000");
        QCOMPARE(dd.ip, std::string("127.0.0.9"));
        QCOMPARE(dd.type, std::string("Icecast2"));
        QCOMPARE(dd.trueLocation, std::string("127.0.0.9:8000"));
        QVERIFY(!dd.hostname.empty());
        // With no third argument the first address is used; an address with no reverse name gets
        // the text "No Hostname found".
        const ServerDetails nameless = lookUpServerDetails("192.0.2.1:8000", "SHOUTcast", "");
        QCOMPARE(nameless.ip, std::string("192.0.2.1"));
        QCOMPARE(nameless.hostname, std::string("No Hostname found"));

        // The window fills the lookups in when they answer.
        ServerDetailsDialog dialog(nullptr, "192.0.2.1:8000", "SHOUTcast", "");
        QCOMPARE(dialog.windowTitle(), QString("Server Details"));
        // The type on row 2 is filled at once, while the ip and hostname rows wait for
        // lookupsDone.
        QCOMPARE(dialog.list()->item(2, 1)->text(), QString("SHOUTcast"));
        QTRY_VERIFY(dialog.lookupsDone());
        QCOMPARE(dialog.list()->item(0, 1)->text(), QString("192.0.2.1"));
        QCOMPARE(dialog.list()->item(1, 1)->text(), QString("No Hostname found"));
        QCOMPARE(dialog.list()->item(4, 0)->text(), QString("Listeners:"));
        // No listener figure is passed to the dialog, so the Listeners value stays empty.
        QCOMPARE(dialog.list()->item(4, 1)->text(), QString(""));
    }

    void graphGeometry() {
        // With a range of 0..100 and a width of 600, x = 30 + value*400/100. So 50 gives 230, 0
        // gives the 30 margin and 100 gives 430, which is 170 from the right edge.
        QCOMPARE(chartX(50, 0, 100, 600), 230);
        QCOMPARE(chartX(0, 0, 100, 600), 30);
        QCOMPARE(chartX(100, 0, 100, 600), 430);
        // Labels use a 12-hour clock with an a/p suffix: 15:05 gives "3:05p", midnight hour 0
        // gives "12", and noon counts as "p".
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
        const int left = chart.leftMargin();
        QVERIFY(left >= 30);
        QCOMPARE(chart.previousX(), chartX(50, 0, 100, 600, left));
        // The first strip of an hour is a light band, the next in the same hour is not.
        const QImage& img = chart.image();
        // The newest strip sits at the bottom. The first point of hour 15 gives a band-coloured
        // strip there.
        QCOMPARE(QColor(img.pixel(580, 296)).rgb(), band.rgb());
        chart.addPoint(60, "Song A", at(15, 6));
        // A second point in the same hour gives a background strip. The earlier band is pushed up
        // by one 10-pixel strip, from y 296 to y 286.
        QCOMPARE(QColor(chart.image().pixel(580, 296)).rgb(), background.rgb());
        // The earlier band has moved up by one strip.
        QCOMPARE(QColor(chart.image().pixel(580, 286)).rgb(), band.rgb());
        chart.addPoint(70, "Song B", at(16, 0));
        // The first point of hour 16 starts a new band.
        QCOMPARE(QColor(chart.image().pixel(580, 296)).rgb(), band.rgb());

        // A value above full scale is drawn at full scale; the markers keep the clamped value.
        chart.addPoint(250, "Song B", at(16, 1));
        // 250 is clamped to the range top of 100, so x is the full-scale 430. highest is 100 and
        // lowest is still the first value, 50.
        QCOMPARE(chart.previousX(), 430);  // full scale: 170 from the right edge
        QCOMPARE(chart.highest(), 100);
        QCOMPARE(chart.lowest(), 50);
        // The bar is filled with the track colour's dark fill up to x.
        QCOMPARE(QColor(chart.image().pixel(300, 298)).rgb(), QColor(150, 150, 0).rgb());
    }

    // The graph exists hidden from the start; the first time it is shown after an hour of
    // logging it holds the same picture as a graph that was open all along.
    void graphShownLateEqualsAGraphOpenAllAlong() {
        // The clock moves only through advance(), so both graphs see the same times.
        ManualClock clock(1'767'268'800);
        Desk d({}, quietProbes(), &clock);
        d.add({"a:1"});
        GraphWindow* late = d.window->graphWindow();
        QVERIFY(!late->isVisible());
        // A second graph window on the same station, shown from the start, serves as the reference
        // picture.
        GraphWindow open(*d.station);
        open.show();
        d.settle();
        const char* songs[] = {"Artist One - First Song", "Artist Two - Second", "Third - Song"};
        ListTotals t;
        for (int i = 0; i < 360; ++i) {  // a point every 10 s for an hour
            clock.advance(10);
            // Listeners run 40..129. Capacity is 150, then 160, then 170 for each run of 120
            // points, and each point gets a new touchCount, so each is a new check cycle.
            const std::int64_t listeners = 40 + (i * 37) % 90;
            t.touchCount = static_cast<std::uint64_t>(i) + 1;
            showFigures(d, t, listeners, 150 + i / 120 * 10);
            for (GraphWindow* g : {late, &open}) {
                g->setTrackColour(i / 45);
                // The colour changes every 45 points, and at that step a titled point is added
                // with half the listeners. That happens at i = 0, 45, ... 315, eight times.
                if (i % 45 == 0) {  // a new song comes with its title
                    const auto now = static_cast<std::time_t>(clock.now());
                    std::tm local{};
                    localtime_r(&now, &local);
                    g->chart()->addPoint(static_cast<int>(listeners / 2), songs[(i / 45) % 3],
                                         local);
                }
                g->tick();
            }
        }
        // 360 ticks plus the 8 titled points gives 368 kept points.
        QCOMPARE(late->chart()->keptPoints(), std::size_t(368));
        d.window->showGraph();
        d.settle();
        QVERIFY(late->isVisible());
        QCOMPARE(late->chart()->size(), open.chart()->size());
        QVERIFY(late->chart()->height() > 400);
        QCOMPARE(late->chart()->previousX(), open.chart()->previousX());
        QVERIFY(late->chart()->image() == open.chart()->image());
        // Hidden again and fed on, it still draws what the open one draws.
        late->hide();
        for (int v : {3, 90, 12}) {
            clock.advance(10);
            ++t.touchCount;
            showFigures(d, t, v, 160);
            late->tick();
            open.tick();
        }
        d.window->showGraph();
        d.settle();
        QVERIFY(late->chart()->image() == open.chart()->image());
    }

    // One strip per check cycle, of the sums the pages show, however often they move between.
    void graphAddsAStripOncePerCheck() {
        Desk d;
        d.add({"a:1"});
        GraphWindow* g = d.window->graphWindow();
        QCOMPARE(g->windowTitle(), QString("History Graph"));
        g->resize(600, 300);
        ListTotals t;
        // The graph adds a strip only when touchCount differs from the one it last drew.
        t.touchCount = 1;
        showFigures(d, t, 5, 10);
        g->tick();
        const QImage first = g->chart()->image().copy();
        // After one tick the scale top is the capacity, 10.
        QCOMPARE(g->chart()->high(), 10);
        // A second tick with the same touchCount adds nothing, and so does changing the figures
        // within that cycle.
        g->tick();
        showFigures(d, t, 6, 10);  // a row finished within the same cycle
        g->tick();
        QCOMPARE(g->chart()->image(), first);
        t.touchCount = 2;
        showFigures(d, t, 6, 10);
        g->tick();
        QVERIFY(g->chart()->image() != first);
        // Only the 6 of cycle 2 was drawn after the first strip, so it is the highest value.
        QCOMPARE(g->chart()->highest(), 6);
    }

    void trayIconForEachMode() {
        Desk d;
        d.add({"a:1", "b:2", "c:3"});
        auto setStatus = [&](int row, const char* status) {
            auto r = rowHandle(*d.station, row);
            {
                std::lock_guard guard(r->listGuard);
                r->entry.status = status;
            }
            d.station->rowUpdated(r);
            d.settle();
        };
        using P = std::pair<TrayIconSet, int>;
        d.window->showTrayForMode(2);
        // Mode 2 counts offline rows among the three: none gives index 0, one gives 1, and all
        // three give 2.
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
        // Gauge levels run 0 to 14, so 15 is refused and level 13 stays.
        d.view.trayIcon(TrayIconSet::Gauge, 15);  // no such level: ignored
        d.settle();
        QCOMPARE(d.window->trayPicture(), P(TrayIconSet::Gauge, 13));

        // The level is the percentage divided by 7, rounded down and capped at 14: 6.99 gives 0,
        // 97.9 gives 13, and 98 and above give 14. Negative and NaN input give no level.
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
        // 200 characters are cut to 127 in the tooltip.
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
        // Runs only without a tray host, since the status line is used only then.
        if (QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("a tray host is running");
        Desk d;
        QTRY_COMPARE(d.window->statusField()->text(),
                     QString("No system tray is available: Zarnik runs without its tray icon"));
        // The last argument, 2, is the offline count that appears in the message.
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
        // A new dialog starts on tab 0 with the read-me again, even after another dialog was left
        // on tab 2.
        AboutDialog again;
        QCOMPARE(again.tabs()->currentIndex(), 0);
        QCOMPARE(again.text()->toPlainText(), aboutDocument(0));
    }
};
// Added to the registry that main() runs.
ZARNIK_UI_TEST(ViewsTest);

}  // namespace zarnik::uitest

#include "views_test.moc"
