// The main window's list commands, driven as the operator drives them.
#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <fstream>

#include "support/free_port.h"
#include "support/http_client.h"
#include "ui/credentials_dialog.h"
#include "ui/server_table_model.h"
#include "ui_fixture.h"

namespace zarnik::uitest {

namespace {

// Collects entry captions, skipping separators and, when `enabledOnly` is set, disabled entries,
// so a check sees only the commands the operator can pick.
QStringList actionTexts(QMenu* menu, bool enabledOnly) {
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && (!enabledOnly || a->isEnabled())) out << a->text();
    return out;
}

}  // namespace

// Every slot builds its own Desk, so window, station and scripted prompts start fresh and nothing
// carries from one case to the next.
class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    // Three answers are queued for the address prompt; the fourth addServer finds the queue used
    // up, which the test takes as Cancel. "HOST:8000" differs from the listed "host:8000" only in
    // case and is still refused.
    void addNormalisesAndRefusesDuplicates() {
        Desk d;
        d.prompts.addresses = {QString("http://host:8000/"), QString("host:9000/stream/"),
                               QString("HOST:8000")};
        d.window->addServer();
        QCOMPARE(d.prompts.addressTitles.front(), QString("Add Server"));
        QCOMPARE(d.prompts.addressPresets.front(), QString("localhost:8000"));
        d.window->addServer();
        QCOMPARE(d.addresses(), (std::vector<std::string>{"host:8000", "host:9000/stream/"}));
        QCOMPARE(d.window->selectedRows(), std::vector<int>{1});
        QVERIFY(d.prompts.messages.empty());

        // A duplicate selects the listed row and says so; nothing is added.
        d.window->addServer();
        QCOMPARE(d.addresses().size(), std::size_t(2));
        QCOMPARE(d.prompts.messages.size(), std::size_t(1));
        QCOMPARE(d.prompts.messages[0].text,
                 QString("The server entered already exists in the list"));
        QCOMPARE(d.window->selectedRows(), std::vector<int>{0});
        // The list kept in the session already holds both additions; the refused duplicate leaves
        // it unchanged.
        QCOMPARE(d.saved(), d.addresses());

        // Cancel adds nothing.
        d.window->addServer();
        QCOMPARE(d.addresses().size(), std::size_t(2));
    }

    void editRefusesOnlyAnotherRowsAddress() {
        Desk d;
        d.add({"a:1", "b:2", "c:3"});
        d.window->selectRows({1});
        // Edit needs exactly one selected row; the delete case shows two rows turn it off.
        QVERIFY(d.window->editButton()->isEnabled());
        // The row's own address (in other letters) is no duplicate.
        d.prompts.addresses = {QString("B:2"), QString("c:3"), QString("http://d:4/")};
        d.window->editServer();
        QCOMPARE(d.prompts.addressTitles.back(), QString("Edit Server"));
        QCOMPARE(d.prompts.addressPresets.back(), QString("b:2"));
        QCOMPARE(d.addresses()[1], std::string("B:2"));
        QVERIFY(d.prompts.messages.empty());

        // The refusal moved the selection to row 2, so row 1 is chosen again before each retry.
        d.window->selectRows({1});
        d.window->editServer();
        QCOMPARE(d.prompts.messages.size(), std::size_t(1));
        QCOMPARE(d.window->selectedRows(), std::vector<int>{2});
        QCOMPARE(d.addresses()[1], std::string("B:2"));

        d.window->selectRows({1});
        d.window->editServer();
        QCOMPARE(d.addresses()[1], std::string("d:4"));
        QCOMPARE(d.cell(1, 0), QString("d:4"));
        QCOMPARE(d.saved()[1], std::string("d:4"));
    }

    // An in-place edit does not write the row directly: a duplicate makes setData return false and
    // leaves one message, and an accepted value shows only after settle() lets the station's
    // update reach the model.
    void inPlaceEditGoesThroughTheStation() {
        Desk d;
        d.add({"a:1", "b:2"});
        auto* model = d.window->model();
        QVERIFY(!model->setData(model->index(0, 0), "b:2", Qt::EditRole));
        d.settle();
        QCOMPARE(d.addresses()[0], std::string("a:1"));
        QCOMPARE(d.prompts.messages.size(), std::size_t(1));
        model->setData(model->index(0, 0), "http://z:9/", Qt::EditRole);
        d.settle();
        QCOMPARE(d.cell(0, 0), QString("z:9"));
        QCOMPARE(d.saved()[0], std::string("z:9"));
    }

    void deleteAsksAndKeepsADefaultRow() {
        Desk d;
        d.add({"a:1", "b:2", "c:3"});
        d.station->setDefaultServer(2);
        d.window->selectRows({1, 2});
        QVERIFY(!d.window->editButton()->isEnabled());
        QVERIFY(d.window->deleteButton()->isEnabled());

        // A "no" to the confirmation leaves all three rows.
        d.prompts.answers = {false};
        d.window->deleteServer();
        QCOMPARE(d.prompts.questions.back(),
                 QString("Are you sure you want to delete this server's entry?"));
        QCOMPARE(d.addresses().size(), std::size_t(3));

        // The default row was the last one: row 0 takes over.
        d.prompts.answers = {true};
        d.window->deleteServer();
        d.settle();
        QCOMPARE(d.addresses(), std::vector<std::string>{"a:1"});
        // Only row 0 is left, so the default index 2 no longer exists and falls to 0, which the
        // model shows as its checked box.
        QCOMPARE(d.defaultServer(), 0);
        QCOMPARE(d.window->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(d.saved(), std::vector<std::string>{"a:1"});
        // The deleted rows were the selection, so nothing is selected and Delete turns off.
        QVERIFY(!d.window->deleteButton()->isEnabled());
    }

    // Checking row 2 moves the default there and into the stored settings; unchecking the current
    // default is reverted, so one box stays checked.
    void checkBoxesHoldExactlyOneDefault() {
        Desk d;
        d.add({"a:1", "b:2", "c:3"});
        auto* model = d.window->model();
        model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole);
        d.settle();
        QCOMPARE(d.defaultServer(), 2);
        QCOMPARE(d.savedDefault(), 2);
        // Clearing the default box is undone.
        model->setData(model->index(2, 0), Qt::Unchecked, Qt::CheckStateRole);
        d.settle();
        QCOMPARE(d.defaultServer(), 2);
        for (int r = 0; r < 3; ++r)
            QCOMPARE(model->index(r, 0).data(Qt::CheckStateRole).toInt(),
                     int(r == 2 ? Qt::Checked : Qt::Unchecked));
        d.window->selectRows({0});
        // makeDefault acts on the selected row.
        d.window->makeDefault();
        QCOMPARE(d.defaultServer(), 0);
    }

    void dragReorderMovesRowsWithTheirEntriesAndDefault() {
        Desk d;
        d.add({"a:1", "b:2", "c:3", "d:4"});
        // Row 0 carries both the default and a description, so both can be seen to travel with the
        // entry.
        d.station->setDefaultServer(0);
        {
            auto row = rowHandle(*d.station, 0);
            // The cell is written under the row's listGuard lock, released when the block ends.
            std::lock_guard guard(row->listGuard);
            row->cell(Column::Description) = "first";
        }
        auto* model = d.window->model();
        // Builds the drag payload from the given rows and drops it as a move with row and column
        // -1, so the parent index is the target: a row's index drops onto that row, an invalid
        // index drops below the last row.
        auto drag = [&](std::vector<int> rows, int dropOn) {
            QModelIndexList indexes;
            for (int r : rows) indexes << model->index(r, 0);
            std::unique_ptr<QMimeData> data(model->mimeData(indexes));
            model->dropMimeData(data.get(), Qt::MoveAction, -1, -1,
                                dropOn < 0 ? QModelIndex() : model->index(dropOn, 0));
            d.settle();
        };
        // One row dropped on row 2 takes its place.
        drag({0}, 2);
        QCOMPARE(d.addresses(), (std::vector<std::string>{"b:2", "c:3", "a:1", "d:4"}));
        QCOMPARE(d.cell(2, 1), QString("first"));
        QCOMPARE(d.defaultServer(), 2);
        QCOMPARE(d.window->selectedRows(), std::vector<int>{2});
        // Several rows go, in order, before the drop row; below the last row means the end.
        drag({0, 3}, 2);
        QCOMPARE(d.addresses(), (std::vector<std::string>{"c:3", "b:2", "d:4", "a:1"}));
        drag({0, 1}, -1);
        QCOMPARE(d.addresses(), (std::vector<std::string>{"d:4", "a:1", "c:3", "b:2"}));
        QCOMPARE(d.window->selectedRows(), (std::vector<int>{2, 3}));
        // The default followed "a:1" through every move, from row 2 to 3 to 1.
        QCOMPARE(d.defaultServer(), 1);
        QCOMPARE(d.saved(), d.addresses());
    }

    void copyAndPaste() {
        Desk d;
        d.add({"a:1"});
        QClipboard* clip = QApplication::clipboard();
        d.window->selectRows({0});
        d.window->copyAddress();
        QCOMPARE(clip->text(), QString("a:1"));

        clip->setText("http://b:2/");
        d.window->paste();
        QCOMPARE(d.addresses(), (std::vector<std::string>{"a:1", "b:2"}));
        QCOMPARE(d.window->selectedRows(), std::vector<int>{1});
        d.window->paste();
        QCOMPARE(d.prompts.messages.size(), std::size_t(1));
        QCOMPARE(d.addresses().size(), std::size_t(2));

        // An empty clipboard changes and saves nothing.
        std::filesystem::remove(d.dir.session());
        clip->setText("");
        d.window->paste();
        QCOMPARE(d.addresses().size(), std::size_t(2));
        // The session file was removed first, so its absence shows the empty paste wrote nothing.
        QVERIFY(!std::filesystem::exists(d.dir.session()));
    }

    void contextMenuFollowsTheSelection() {
        Desk d;
        d.add({"a:1", "b:2"});
        {
            auto row = rowHandle(*d.station, 0);
            std::lock_guard guard(row->listGuard);
            row->entry.serverType = "Icecast2";
            // A 61-character description gives the Browse entry a caption cut to 60 characters
            // plus "...".
            row->entry.description = std::string(61, 'x');
            row->entry.authUser = "u";
        }
        // Written as a probe writes, and told as a probe tells.
        d.station->rowUpdated(rowHandle(*d.station, 0));
        d.settle();
        QApplication::clipboard()->setText("");
        d.window->table()->clearSelection();
        std::unique_ptr<QMenu> none(d.window->buildContextMenu());
        // With no selection and an empty clipboard no entry is enabled.
        QCOMPARE(actionTexts(none.get(), true), QStringList{});

        d.window->selectRows({0});
        std::unique_ptr<QMenu> one(d.window->buildContextMenu());
        // One selected row enables every single-row command; Paste is missing because the
        // clipboard is empty.
        QCOMPARE(one->defaultAction()->text(), QString("Play\tCtrl+X"));
        QCOMPARE(actionTexts(one.get(), true),
                 (QStringList{"Play\tCtrl+X", "Edit\tCtrl+E",
                              "Browse to " + QString(60, 'x') + "...\tCtrl+B", "Copy\tCtrl+C",
                              "Delete\tDel", "Authorization Settings", "Properties\tCtrl+R"}));

        QApplication::clipboard()->setText("c:3");
        d.window->selectRows({0, 1});
        std::unique_ptr<QMenu> two(d.window->buildContextMenu());
        // With two rows only Paste, now that the clipboard holds "c:3", and Delete stay enabled.
        QCOMPARE(actionTexts(two.get(), true), (QStringList{"Paste\tCtrl+V", "Delete\tDel"}));
    }

    void browsePlayAndLogOpenWithTheDesktop() {
        AppSettings s;
        s.SPF = 2;
        Desk d(s);
        d.add({"host:8000;extra", "h:1/path"});
        d.window->selectRows({0});
        d.window->browseTo();
        d.window->selectRows({1});
        d.window->browseTo();
        QCOMPARE(d.prompts.opened, (QStringList{"http://host:8000", "http://h:1"}));

        // Play uses the still-selected row 1 and writes a one-entry tmp.b4s holding the full
        // address with its path.
        d.window->play();
        const auto playFile = d.dir.file("tmp.b4s");
        QCOMPARE(d.prompts.opened.last(), QString::fromStdString(playFile.string()));
        std::ifstream in(playFile);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        QVERIFY(text.find("num_entries=\"1\"") != std::string::npos);
        QVERIFY(text.find("http://h:1/path") != std::string::npos);

        d.window->quickPlay();
        QCOMPARE(d.prompts.opened.last(), QString::fromStdString(d.dir.file("tmp.pls").string()));
        d.window->viewLog();
        // The log file is opened from the logs folder under a name ending "_znk_log.txt".
        QVERIFY(d.prompts.opened.last().endsWith("_znk_log.txt"));
        QVERIFY(d.prompts.opened.last().startsWith(QString::fromStdString(d.dir.logs().string())));
    }

    void openAndSaveThroughTheFileDialogs() {
        Desk d;
        d.add({"old:1"});
        const auto pls = d.tmp.path / "in.pls";
        std::ofstream(pls) << "[playlist]\nNumberOfEntries=2\nFile1=http://x:1\nTitle1=X one\n"
                              "File2=http://y:2/\nTitle2=Y two\n";
        const auto junk = d.tmp.path / "junk.m3u";
        std::ofstream(junk) << "nothing here\n";

        // A playlist without a server address leaves list and session as they are.
        d.prompts.openList = {QString::fromStdString(junk.string())};
        d.window->openList();
        QCOMPARE(d.addresses(), std::vector<std::string>{"old:1"});
        QCOMPARE(d.prompts.messages.size(), std::size_t(1));
        QVERIFY(d.prompts.messages[0].text.contains("No server addresses"));
        QCOMPARE(d.saved(), std::vector<std::string>{"old:1"});

        d.prompts.openList = {QString::fromStdString(pls.string())};
        d.window->openList();
        // A successful open replaces "old:1"; the playlist titles become the descriptions and the
        // normalised addresses are saved.
        QCOMPARE(d.addresses(), (std::vector<std::string>{"x:1", "y:2"}));
        QCOMPARE(d.cell(1, 1), QString("Y two"));
        QCOMPARE(d.saved(), d.addresses());
        QCOMPARE(d.station->freshSnapshot()->cycleTick,
                 d.station->freshSnapshot()->settings->TouchInterval - 1);

        const auto out = d.tmp.path / "out.m3u";
        d.prompts.saveName = QString::fromStdString(out.string());
        d.window->saveListAs();
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        QCOMPARE(text, std::string("http://x:1\nhttp://y:2\n"));

        // Dropped files replace the list as Open does.
        QMimeData drop;
        drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(out.string()))});
        // A third entry is added first, so the drop visibly replaces the list rather than
        // appending: only the two addresses in out.m3u remain.
        d.station->desktopAdd("z:9");
        d.window->model()->dropMimeData(&drop, Qt::CopyAction, -1, -1, {});
        d.settle();
        QCOMPARE(d.addresses(), (std::vector<std::string>{"x:1", "y:2"}));
    }

    // The window and the web service read the same published list: each sees the other's
    // changes within a second, with logging off.
    void windowAndWebSeeEachOthersChangesWithinASecond() {
        AppSettings s;
        s.WebAdminPort = test::freeLoopbackPort();
        s.WebAdminAuthorizeAll = false;
        s.WebAdminUser = "op";
        s.WebAdminPass = "Wq7-local";
        Desk d(s);
        // The web service shares the Desk's station, so it publishes the same list the window
        // shows.
        QVERIFY(d.station->startWebService());
        const int port = s.WebAdminPort;
        // The XML list is fetched without credentials; each admin.cgi call sends the Basic header.
        auto xml = [&] { return test::get(port, "/znk.xml"); };
        const std::string auth = "Authorization: Basic b3A6V3E3LWxvY2Fs\r\n";  // op:Wq7-local

        d.prompts.addresses.push_back("a.invalid:1");
        d.window->addServer();
        // Each QTRY check polls for up to 1000 ms while the event loop runs, so changes from the
        // web thread can arrive.
        QTRY_VERIFY_WITH_TIMEOUT(xml().find("<address>a.invalid:1</address>") != std::string::npos,
                                 1000);
        test::get(port, "/admin.cgi?add=b.invalid:2", auth);
        QTRY_COMPARE_WITH_TIMEOUT(d.cell(1, 0), QString("b.invalid:2"), 1000);
        test::get(port, "/admin.cgi?cmd=Default&sel=1", auth);
        QTRY_COMPARE_WITH_TIMEOUT(d.window->model()->index(1, 0).data(Qt::CheckStateRole).toInt(),
                                  static_cast<int>(Qt::Checked), 1000);
        // Deleting row 0 leaves the web-added "b.invalid:2" alone, and the XML no longer lists
        // "a.invalid:1".
        test::get(port, "/admin.cgi?cmd=Delete&sel=0", auth);
        QTRY_COMPARE_WITH_TIMEOUT(d.window->model()->rowCount(), 1, 1000);
        QCOMPARE(d.cell(0, 0), QString("b.invalid:2"));
        QVERIFY(xml().find("a.invalid:1") == std::string::npos);
    }

    void cellWritesAreCoalescedAndNeverLost() {
        Desk d;
        d.add({"a:1", "b:2"});
        QSignalSpy changed(d.window->model(), &QAbstractItemModel::dataChanged);
        // Writes before the window is there must not stop later ones from showing.
        d.view.attach(nullptr);
        d.view.published();
        d.settle();
        d.view.attach(d.window.get());
        // A hundred publishes followed by one settle must give exactly one dataChanged: the burst
        // is merged, not lost and not repeated.
        for (int i = 0; i < 100; ++i) d.view.published();
        d.settle();
        QCOMPARE(changed.count(), 1);
    }

    void startLogSwitchesCaptionAndCountdown() {
        Desk d;
        d.add({"a:1"});
        QCOMPARE(d.window->logButton()->text(), QString("Start Log"));
        // The click turns logging on and the caption to "Stop Log"; the frame shown goes to 0.
        QTest::mouseClick(d.window->logButton(), Qt::LeftButton);
        QTRY_COMPARE(d.window->logButton()->text(), QString("Stop Log"));
        QVERIFY(d.station->freshSnapshot()->logging);
        QTRY_COMPARE(d.window->shownFrame(), 0);
        // waitIdle lets the started check finish, so row 0 then shows "Online".
        QVERIFY(d.station->waitIdle(10000));
        d.settle();
        QCOMPARE(d.cell(0, 3), QString("Online"));
        // Alt+S works the same button and reverses each change.
        QTest::keyClick(d.window.get(), Qt::Key_S, Qt::AltModifier);
        QTRY_COMPARE(d.window->logButton()->text(), QString("Start Log"));
        QTRY_COMPARE(d.window->shownFrame(), 10);
        QVERIFY(!d.station->freshSnapshot()->logging);
    }

    void authorizationSettingsKeepsOrClearsStoredCredentials() {
        Desk d;
        d.add({"a:1"});
        d.window->selectRows({0});
        // Answering with keep on stores the user and password in the station ini under AuthList,
        // keyed "<address>_USER" and "<address>_PASS", and the running station takes the user.
        d.prompts.credentialsAnswer = CredentialsAnswer{"user", "pw", true};
        d.window->authorizationSettings();
        QVERIFY(!d.prompts.credentialsShown.keep);
        QCOMPARE(readStationIni(d.dir, "AuthList", "a:1_USER"), std::string("user"));
        QCOMPARE(readStationIni(d.dir, "AuthList", "a:1_PASS"), std::string("pw"));
        QCOMPARE(d.station->freshSnapshot()->servers[0].authUser, std::string("user"));

        // Opened again the box shows what is kept; clearing it empties both keys.
        d.prompts.credentialsAnswer = CredentialsAnswer{"user2", "pw2", false};
        d.window->authorizationSettings();
        QVERIFY(d.prompts.credentialsShown.keep);
        QCOMPARE(d.prompts.credentialsShown.user, QString("user"));
        QCOMPARE(readStationIni(d.dir, "AuthList", "a:1_USER"), std::string(""));
        QCOMPARE(d.station->freshSnapshot()->servers[0].authPassword, std::string("pw2"));
    }

    void probeAsksForCredentialsWithoutBlockingTheWindow() {
        Desk d;
        std::optional<Credentials> got;
        std::atomic<bool> done{false};
        // The probe thread blocks inside askCredentials while the dialog lives on the GUI thread;
        // QTRY_VERIFY runs the event loop so the dialog can appear.
        std::thread probe([&] {
            got = d.view.askCredentials("s:1");
            done = true;
        });
        // The dialog comes up on the GUI thread; the window goes on meanwhile.
        CredentialsDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = d.window->findChild<CredentialsDialog*>()) != nullptr);
        d.window->setStatusText("still here");
        QCOMPARE(d.window->statusField()->text(), QString("still here"));
        auto edits = dialog->findChildren<QLineEdit*>();
        QCOMPARE(edits.size(), 2);
        // The first line edit carries the user name and the second the password, as the returned
        // values show.
        edits[0]->setText("me");
        edits[1]->setText("secret");
        dialog->accept();
        QTRY_VERIFY(done.load());
        probe.join();
        QVERIFY(got.has_value());
        QCOMPARE(got->user, std::string("me"));
        QCOMPARE(got->password, std::string("secret"));

        // At close down a waiting probe gets "no credentials" instead of waiting for ever.
        std::thread late([&] { got = d.view.askCredentials("s:2"); });
        QTRY_VERIFY(d.window->findChild<CredentialsDialog*>() != nullptr);
        // exitProgram must release the pending ask with no value; otherwise late.join() would
        // block.
        d.window->exitProgram();
        late.join();
        QVERIFY(!got.has_value());
    }
};
// Registers the class by name, so main can run it alone.
ZARNIK_UI_TEST(MainWindowTest);

}  // namespace zarnik::uitest

#include "main_window_test.moc"
