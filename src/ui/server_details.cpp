/*
 * Shows a server's details in a one-tab table and resolves its address off the main thread.
 * lookUpServerDetails turns the server's address, or its true location when one is known, into a
 * dotted IPv4 address and a reverse-looked-up host name. The dialog fills the type and location
 * rows at once and starts a detached thread for the lookup. It then posts the answer back to the
 * main thread, which fills the IP and hostname rows, sets looked_ and emits lookedUp.
 */
#include "ui/server_details.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>
#include <thread>

#include "ui/stats_window.h"

namespace zarnik {

namespace {

bool isDottedIPv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

ServerDetails lookUpServerDetails(const std::string& address, const std::string& serverType,
                                  const std::string& trueLocation) {
    const std::string& source = trueLocation.empty() ? address : trueLocation;
    // Everything before the first colon: "radio.example.net:8000" gives "radio.example.net", and
    // text with no colon is taken whole.
    std::string host = source.substr(0, source.find(':'));
    ServerDetails d;
    if (!host.empty()) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        // Only the first IPv4 answer is used. If the name does not resolve, host keeps its text,
        // and the reverse lookup below runs only if that text is already dotted IPv4.
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
            char buf[INET_ADDRSTRLEN] = {};
            const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
            if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) host = buf;
            freeaddrinfo(found);
        }
    }
    if (isDottedIPv4(host)) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &sin.sin_addr);
        char name[NI_MAXHOST] = {};
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, name, sizeof name,
                        nullptr, 0, NI_NAMEREQD) == 0) {
            d.hostname = name;
        } else {
            d.hostname = "No Hostname found";
        }
    }
    // When host is not dotted IPv4, hostname stays empty and ip holds the unresolved text.
    d.ip = host;
    d.type = serverType;
    d.trueLocation = trueLocation;
    return d;
}

ServerDetailsDialog::ServerDetailsDialog(QWidget* parent, const std::string& address,
                                         const std::string& serverType,
                                         const std::string& trueLocation)
    : QDialog(parent) {
    setWindowTitle("Server Details");
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    static const char* labels[] = {
        "IP:",      "Hostname:",    "Type:",         "True Location:", "Listeners:",
        "Bitrate:", "Description:", "Current Song:", "Status:",        "Error:"};
    // Ten rows, one per label; the loop gives every row an empty value item, so item(r, 1) exists
    // before the lookup writes to it.
    list_ = makeStatsList(tabs, 10);
    list_->setColumnWidth(0, 90);
    list_->setColumnWidth(1, 184);
    for (int r = 0; r < 10; ++r) {
        list_->setItem(r, 0, new QTableWidgetItem(labels[r]));
        list_->setItem(r, 1, new QTableWidgetItem);
    }
    list_->item(2, 1)->setText(QString::fromStdString(serverType));
    list_->item(3, 1)->setText(QString::fromStdString(trueLocation));
    // Name lookups can take long: they run aside and fill the rows when they answer, so that the
    // window never waits for a name server.
    QPointer<ServerDetailsDialog> self(this);
    // The thread captures copies of the strings and a QPointer rather than a raw this, because it
    // may finish after the dialog is gone.
    std::thread([self, address, serverType, trueLocation] {
        const ServerDetails d = lookUpServerDetails(address, serverType, trueLocation);
        if (!qApp) return;
        // Queued on qApp, so the lambda runs in the main thread's event loop, where widgets may be
        // touched.
        QMetaObject::invokeMethod(
            qApp,
            [self, d] {
                // The QPointer is null once the dialog has been destroyed, and the answer is then
                // dropped.
                if (!self) return;
                self->list_->item(0, 1)->setText(QString::fromStdString(d.ip));
                self->list_->item(1, 1)->setText(QString::fromStdString(d.hostname));
                self->looked_ = true;
                emit self->lookedUp();
            },
            Qt::QueuedConnection);
    }).detach();
    tabs->addTab(list_, "Details");
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    QPushButton* admin = buttons->addButton("Administrate", QDialogButtonBox::ActionRole);
    admin->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(310, 280);
}

}  // namespace zarnik
