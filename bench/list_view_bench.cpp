// The desktop list at 10000 rows while check cycles write them: how long one refresh of the
// view takes (re-reading and painting the visible rows) and how long the GUI thread ever waits
// between two turns of its event loop.
//
//   QT_QPA_PLATFORM=offscreen ./build/bench/list_view_bench [rows] [seconds]
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

#include "model/station_dir.h"
#include "monitor/file_store.h"
#include "monitor/station.h"
#include "probe/probe_loop.h"
#include "support/temp_dir.h"
#include "ui/desktop_view.h"
#include "ui/main_window.h"
#include "ui/prompts.h"

using namespace zarnik;

namespace {

// Writes the row like a real probe after a short wait for the "server", on the loop.
Task<void> answerAfterAWhile(ProbeLoop& loop, ProbeHost& host, RowHandle row, CancelToken& cancel,
                             std::atomic<long>* writes) {
    if (!co_await loop.sleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20),
                                  &cancel))
        co_return;
    {
        std::lock_guard guard(row->listGuard);
        const long n = ++*writes;
        row->cell(Column::Status) = "Online";
        row->cell(Column::Listeners) = std::to_string(n % 500) + "/500";
        row->cell(Column::Song) = "Song " + std::to_string(n);
        row->entry.listeners = Figure::of(n % 500);
    }
    host.rowUpdated(row);
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (rows <= 0 || rows > 10000 || seconds <= 0) {
        std::fprintf(stderr, "usage: list_view_bench [rows 1..10000] [seconds]\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    test::TempDir tmp("zarnik-bench-");
    StationDir dir(tmp.path);
    dir.ensure();
    FileStore store(dir, {}, {});
    DesktopView view;
    Prompts prompts;
    std::atomic<long> writes{0};
    StationOptions options;
    options.view = &view;
    // Probes that write their row like a real one after a short wait for the "server".
    options.probe = [&writes](ProbeLoop& loop, ProbeHost& host, RowHandle row,
                              CancelToken& cancel) {
        return answerAfterAWhile(loop, host, std::move(row), cancel, &writes);
    };
    Station station(std::move(options));
    AppSettings s;
    s.TouchInterval = 2;
    station.setSettings(s);
    station.loadList([&](ServerList& list, ListTotals&) {
        for (int i = 0; i < rows; ++i) list.add("server" + std::to_string(i) + ".example.net:8000");
    });

    MainWindow window(station, dir, view, prompts);
    window.resize(1100, 900);
    window.show();
    QApplication::processEvents();
    station.toggleLogging();

    std::vector<double> refresh;  // ms per refresh of the visible rows
    double maxGap = 0;            // ms between two turns of the event loop
    QElapsedTimer total, turn, one;
    total.start();
    turn.start();
    while (total.elapsed() < seconds * 1000) {
        QApplication::processEvents();
        maxGap = std::max(maxGap, turn.nsecsElapsed() / 1e6);
        turn.restart();
        one.start();
        window.refreshCells();
        window.table()->viewport()->repaint();
        refresh.push_back(one.nsecsElapsed() / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        turn.restart();
    }
    window.exitProgram();
    view.shutdown();

    std::sort(refresh.begin(), refresh.end());
    const double mean = std::accumulate(refresh.begin(), refresh.end(), 0.0) / refresh.size();
    std::printf("rows %d, %zu refreshes over %d s, %ld row writes by probes (%llu cycles)\n", rows,
                refresh.size(), seconds, writes.load(),
                static_cast<unsigned long long>(station.snapshot()->totals.touchCount));
    std::printf("refresh ms: mean %.2f, median %.2f, p99 %.2f, max %.2f (goal: under 50)\n", mean,
                refresh[refresh.size() / 2], refresh[refresh.size() * 99 / 100], refresh.back());
    std::printf("longest GUI event-loop turn: %.2f ms\n", maxGap);
    return 0;
}
