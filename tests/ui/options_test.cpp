// The options dialog through the real window: OK applies and saves, Cancel changes nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include "model/service_url.h"
#include "ui/list_rules.h"
#include "ui/options_sheet.h"
#include "ui_fixture.h"

namespace zarnik::uitest {

namespace {

// Runs `fn` on the options dialog once the window has opened it.
void whenOptionsOpen(std::function<void(COptionsSheet&)> fn) {
    QTimer::singleShot(0, [fn] {
        auto* sheet = qobject_cast<COptionsSheet*>(QApplication::activeModalWidget());
        QVERIFY(sheet);
        fn(*sheet);
    });
}

}  // namespace

class OptionsTest : public QObject {
    Q_OBJECT
  private slots:
    void okAppliesAndSavesCancelDiscards() {
        AppSettings s;
        s.Ssl = false;
        Desk d(s);
        d.add({"a:1"});
        whenOptionsOpen([](COptionsSheet& sheet) {
            QCOMPARE(sheet.windowTitle(), QString("Options"));
            QCOMPARE(sheet.tree()->topLevelItemCount(), 4);
            QCOMPARE(sheet.captionFrame()->text(), QString("General"));
            sheet.general->touchInterval->setText("45");
            sheet.general->trayDisplay->setCurrentIndex(2);
            sheet.script->url->setText("http://script/");
            sheet.reject();
        });
        d.window->showOptions();
        QCOMPARE(d.station->settings().TouchInterval, 30);
        QVERIFY(!std::filesystem::exists(d.dir.ini()) ||
                readStationIni(d.dir, "Configuration", "TouchInterval") != "45");

        whenOptionsOpen([](COptionsSheet& sheet) {
            sheet.general->touchInterval->setText("45");
            sheet.general->trayDisplay->setCurrentIndex(2);
            sheet.general->ssl->setChecked(true);
            sheet.ftp->port->setText("65999");
            sheet.web->pass->setText("new");
            QCOMPARE(sheet.general->logServiceHost->text(), QString());
            sheet.general->logServiceHost->setText(" log.example.com:8080 ");
            sheet.accept();
        });
        d.window->showOptions();
        const AppSettings now = d.station->settings();
        QCOMPARE(now.TouchInterval, 45);
        QCOMPARE(now.SysDisp, 2);
        QCOMPARE(now.FtpPort, 65999);
        QCOMPARE(now.WebAdminPass, std::string("new"));
        QCOMPARE(readStationIni(d.dir, "Configuration", "TouchInterval"), std::string("45"));
        QCOMPARE(readStationIni(d.dir, "Configuration", "LogServiceHost"),
                 std::string("log.example.com:8080"));
        QCOMPARE(d.saved(), std::vector<std::string>{"a:1"});
        d.settle();
        // The chosen tray mode shows at once; switching snapping on fixes the last three columns.
        QCOMPARE(d.window->trayPicture(),
                 (std::pair<TrayIconSet, int>(TrayIconSet::ServerStatus, 0)));
        QCOMPARE(d.window->table()->columnWidth(3), 64);
        QCOMPARE(d.window->table()->columnWidth(4), 54);
        QCOMPARE(d.window->table()->columnWidth(5), 54);
    }

    void badFieldsKeepThePageOpen() {
        ScriptedPrompts prompts;
        AppSettings s;
        COptionsSheet sheet(s, prompts);
        sheet.show();
        sheet.setCurrentPage(1);
        const std::pair<const char*, const char*> ports[] = {
            {"70000", "Please enter an integer between 1 and 65999."},
            {"0", "Please enter an integer between 1 and 65999."},
            {"21x", "Please enter an integer."},
            {"65535", nullptr},
            {"65999", nullptr}};
        for (auto [port, message] : ports) {
            prompts.messages.clear();
            sheet.ftp->port->setText(port);
            QCOMPARE(sheet.validateCurrent(), message == nullptr);
            if (message) QCOMPARE(prompts.messages.at(0).text, QString(message));
        }
        // Leaving a page with a bad field is refused; the tree stays on it.
        sheet.ftp->port->setText("x");
        sheet.tree()->setCurrentItem(sheet.tree()->topLevelItem(3));
        QCOMPARE(sheet.currentPage(), static_cast<COptionsPage*>(sheet.ftp));
        QCOMPARE(sheet.tree()->currentItem(), sheet.tree()->topLevelItem(1));
        sheet.accept();
        QVERIFY(sheet.isVisible());
        sheet.ftp->port->setText("21");
        sheet.general->touchInterval->setText("abc");
        sheet.accept();
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.currentPage(), static_cast<COptionsPage*>(sheet.general));
        // Service addresses follow the settings' own rules, with their messages.
        sheet.general->touchInterval->setText("-5");  // no range check
        sheet.general->logServiceHost->setText("me:pw@log.example.com");
        prompts.messages.clear();
        sheet.accept();
        QVERIFY(sheet.isVisible());
        QCOMPARE(prompts.messages.at(0).text, QString(logServiceHostProblem("me:pw@x")));
        sheet.general->logServiceHost->setText("");
        sheet.script->url->setText("http://dj:pw@example.com/in.php");
        prompts.messages.clear();
        sheet.accept();
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.currentPage(), static_cast<COptionsPage*>(sheet.script));
        QVERIFY(prompts.messages.at(0).text.startsWith("The script address may not hold"));
        sheet.script->url->setText("https://example.com/in.php");
        sheet.accept();
        QVERIFY(!sheet.isVisible());
        QCOMPARE(sheet.edited().TouchInterval, -5);
    }

    void webAddressLine() {
        bool ok = true;
        QCOMPARE(zarnik::webAddressLine(0, &ok), QString("(Disabled)"));
        QVERIFY(!ok);
        const QString line = zarnik::webAddressLine(4000, &ok);
        if (ok) {
            QVERIFY(line.startsWith("http://"));
            QVERIFY(line.endsWith(":4000/"));
        } else {
            QVERIFY(line == "(Lookup Error)" || line == "(Socket Error)");
        }
    }

    void columnSnapping() {
        const std::pair<int, std::array<int, 3>> cases[] = {{500, {200, 128, 0}},
                                                            {572, {200, 200, 0}},
                                                            {700, {200, 200, 128}},
                                                            {300, {128, 0, 0}},
                                                            {371, {199, 0, 0}}};
        for (auto [w, widths] : cases) QCOMPARE(snappedWidths(w), widths);
    }
};
ZARNIK_UI_TEST(OptionsTest);

}  // namespace zarnik::uitest

#include "options_test.moc"
