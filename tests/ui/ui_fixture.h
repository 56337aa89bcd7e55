// The desktop over a real station in a temporary station directory, with scripted answers for
// every dialog and probes that touch no network.
#pragma once

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/session_file.h"
#include "model/station_files.h"
#include "monitor/file_store.h"
#include "monitor/station.h"
#include "support/temp_dir.h"
#include "ui/desktop_view.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "ui/server_table_model.h"

namespace zarnik::uitest {

// Test classes register themselves; main() runs them all (or the one named on the command line).
using TestFactory = std::function<QObject*()>;
std::vector<std::pair<const char*, TestFactory>>& registry();
struct Register {
    Register(const char* name, TestFactory f) { registry().emplace_back(name, std::move(f)); }
};
#define ZARNIK_UI_TEST(Class) \
    static ::zarnik::uitest::Register register_##Class(#Class, [] { return new Class; })

// Dialog answers given in advance; everything asked or opened is recorded.
class ScriptedPrompts : public Prompts {
  public:
    struct Message {
        QString text, caption;
    };
    std::vector<Message> messages;
    std::deque<bool> answers;
    std::vector<QString> questions;
    std::deque<QString> addresses;  // a null QString answers Cancel
    std::vector<QString> addressTitles, addressPresets;
    QStringList openList;
    QString saveName;
    QString templateName;
    std::optional<CredentialsAnswer> credentialsAnswer;
    CredentialsAnswer credentialsShown;
    QStringList opened;

    void message(QWidget*, const QString& text, const QString& caption) override {
        messages.push_back({text, caption});
    }
    bool question(QWidget*, const QString& text, const QString&) override {
        questions.push_back(text);
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<QString> address(QWidget*, const QString& title, const QString& preset) override {
        addressTitles.push_back(title);
        addressPresets.push_back(preset);
        if (addresses.empty()) return std::nullopt;
        const QString a = addresses.front();
        addresses.pop_front();
        if (a.isNull()) return std::nullopt;
        return a;
    }
    QStringList openFiles(QWidget*, const QString&, const QString&) override { return openList; }
    QString openFile(QWidget*, const QString&, const QString&) override { return templateName; }
    QString saveFile(QWidget*, const QString&, const QString&) override { return saveName; }
    std::optional<CredentialsAnswer> credentials(QWidget*,
                                                 const CredentialsAnswer& preset) override {
        credentialsShown = preset;
        return credentialsAnswer;
    }
    void open(const QString& target) override { opened << target; }
};

// Probes that mark their row as a server of the given kind without any network.
inline Task<void> quietProbe(ProbeLoop&, ProbeHost&, RowHandle row, CancelToken&) {
    {
        std::lock_guard guard(row->listGuard);
        row->entry.status = "Online";
        row->cell(Column::Status) = "Online";
    }
    co_return;
}
inline ProbeFn quietProbes() {
    return quietProbe;
}

// A row of the station's list, to write what a probe would write there and then tell the
// station as a probe tells it (rowUpdated). Reached the way a loaded list is handed over.
inline RowHandle rowHandle(Station& station, std::size_t index) {
    RowHandle row;
    station.loadList([&](ServerList& list, ListTotals&) { row = list.row(index); });
    return row;
}

struct Desk {
    test::TempDir tmp{"zarnik-ui-"};
    StationDir dir{tmp.path};
    FileStore store{dir, {}, {}};
    DesktopView view;
    ScriptedPrompts prompts;
    std::unique_ptr<Station> station;
    std::unique_ptr<MainWindow> window;

    explicit Desk(const AppSettings& settings = {}, ProbeFn probes = quietProbes(),
                  Clock* clock = nullptr) {
        dir.ensure();
        StationOptions options;
        options.clock = clock;
        options.store = &store;
        options.view = &view;
        options.logsDir = dir.logs();
        options.probe = std::move(probes);
        options.webBindAddress = "127.0.0.1";
        station = std::make_unique<Station>(std::move(options));
        station->call([&] { station->setSettings(settings); });
        window = std::make_unique<MainWindow>(*station, dir, view, prompts);
        window->show();
        QCoreApplication::processEvents();
    }
    ~Desk() {
        window->exitProgram();
        window.reset();
        view.shutdown();
        station.reset();
    }
    int defaultServer() const { return station->freshSnapshot()->defaultServer; }

    void add(std::initializer_list<const char*> addresses) {
        for (const char* a : addresses) station->desktopAdd(a);
        settle();
    }
    // Lets the window carry out what the station queued for it, a pending snapshot included.
    void settle() {
        station->freshSnapshot();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    std::vector<std::string> addresses() const {
        std::vector<std::string> out;
        for (const auto& cells : station->freshSnapshot()->cells)
            out.push_back(cells[static_cast<int>(Column::Server)]);
        return out;
    }
    // The list as the session file holds it.
    std::vector<std::string> saved() const {
        ServerList list;
        ListTotals totals;
        readSessionFile(dir.session(), list, totals, false, {});
        std::vector<std::string> out;
        for (std::size_t i = 0; i < list.size(); ++i) out.push_back(list.view(i).cells[0]);
        return out;
    }
    int savedDefault() const {
        ServerList list;
        ListTotals totals;
        readSessionFile(dir.session(), list, totals, false, {});
        return list.defaultServer();
    }
    QString cell(int row, int column) const {
        return window->model()->index(row, column).data().toString();
    }
};

}  // namespace zarnik::uitest
