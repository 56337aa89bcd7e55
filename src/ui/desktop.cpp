/*
 * Wraps a QApplication and the main window so that a station can be shown on the desktop. The
 * constructor makes the application; run() builds the window, replays the messages that message()
 * gathered before then, honours an exit asked for before the loop started, and runs the event
 * loop. message() and requestExit() may come from other threads, so both take the mutex, and
 * requestExit hands its work to the application's thread. Once the loop ends, run() detaches the
 * view before it deletes the window.
 */
#include "ui/desktop.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "monitor/station.h"
#include "ui/desktop_view.h"
#include "ui/main_window.h"
#include "ui/prompts.h"

namespace zarnik {

struct Desktop::Impl {
    // QApplication keeps references to these for its whole life.
    int argc = 1;
    char name[8] = "zarnik";
    char* argv[2] = {name, nullptr};
    // Held by pointer so that it can be made in the constructor body, once argc and argv are in
    // place.
    std::unique_ptr<QApplication> app;
    DesktopView view;
    Prompts prompts;
    QPointer<MainWindow> window;
    std::mutex mutex;
    // Text and caption pairs from message(), kept under the mutex until run() posts them to the
    // window.
    std::vector<std::pair<std::string, std::string>> early;
    // Set by requestExit() under the mutex; run() reads it so that an exit asked for before the
    // window existed is still carried out.
    bool exitRequested = false;
};

Desktop::Desktop() : impl_(std::make_unique<Impl>()) {
    impl_->app = std::make_unique<QApplication>(impl_->argc, impl_->argv);
    QApplication::setApplicationName("Zarnik");
    QApplication::setApplicationVersion("1.1.1");
    // The window hides into the tray and the statistics windows close on their own: only Exit
    // ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
}

Desktop::~Desktop() {
    impl_->view.shutdown();
}

void Desktop::showError(const std::string& text) {
    int argc = 1;
    char name[] = "zarnik";
    char* argv[] = {name, nullptr};
    // A local application that lives only for the message box, for use when no Desktop has been
    // made.
    QApplication app(argc, argv);
    QMessageBox::critical(nullptr, kProgramCaption, QString::fromStdString(text));
}

StationView& Desktop::view() {
    return impl_->view;
}

void Desktop::message(const std::string& text, const std::string& caption) {
    std::lock_guard lock(impl_->mutex);
    impl_->early.emplace_back(text, caption);
}

int Desktop::run(Station& station, const StationDir& dir) {
    auto* window = new MainWindow(station, dir, impl_->view, impl_->prompts);
    // run() deletes the window itself after the loop, so closing it must not delete it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    impl_->window = window;
    QObject::connect(window, &MainWindow::closingDown, impl_->app.get(),
                     [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
    window->show();
    {
        std::vector<std::pair<std::string, std::string>> early;
        {
            std::lock_guard lock(impl_->mutex);
            // Taken out under the lock, so the messages are posted without holding it.
            early.swap(impl_->early);
        }
        // Each message becomes a zero-delay timer on the window, so the messages run in order once
        // the loop starts.
        for (const auto& [text, caption] : early)
            QTimer::singleShot(
                0, window,
                [window, t = QString::fromStdString(text), c = QString::fromStdString(caption)] {
                    window->stationMessage(t, c);
                });
    }
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->exitRequested) QTimer::singleShot(0, window, &MainWindow::exitProgram);
    }
    const int status = QApplication::exec();
    // Called whatever ended the loop.
    window->exitProgram();
    // Detached first, so no view call that is queued later reaches the window being deleted.
    impl_->view.attach(nullptr);
    delete window;
    return status;
}

void Desktop::requestExit() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->exitRequested = true;
    }
    QMetaObject::invokeMethod(
        impl_->app.get(),
        [this] {
            // This runs on the application's thread; with no window, the loop is ended directly.
            if (MainWindow* w = impl_->window.data())
                w->exitProgram();
            else
                QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

}  // namespace zarnik
