// The options dialog through the real window: OK applies and saves, Cancel changes nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include "model/setting_keys.h"
#include "monitor/query_requests.h"
#include "support/free_port.h"
#include "support/http_client.h"
#include "ui/list_rules.h"
#include "ui/options_sheet.h"
#include "ui_fixture.h"
#include "web/codecs.h"

namespace zarnik::uitest {

namespace {

// Runs `fn` on the options dialog once the window has opened it.
void whenOptionsOpen(std::function<void(COptionsSheet&)> fn) {
    // singleShot(0) runs `fn` only once the event loop turns, which first happens inside the modal
    // loop that showOptions starts; so this is called before showOptions. A failing QVERIFY
    // returns only from the lambda.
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
    // Cancel leaves both the running settings and the ini file as they were; OK applies every
    // edited page to the running station and writes the ini.
    void okAppliesAndSavesCancelDiscards() {
        AppSettings s;
        s.Ssl = false;
        Desk d(s);
        d.add({"a:1"});
        whenOptionsOpen([](COptionsSheet& sheet) {
            QCOMPARE(sheet.windowTitle(), QString("Options"));
            QCOMPARE(sheet.tree()->topLevelItemCount(), 5);
            QCOMPARE(sheet.captionFrame()->text(), QString("General"));
            sheet.general->touchInterval->setText("45");
            sheet.general->trayDisplay->setCurrentIndex(2);
            sheet.script->url->setText("http://script/");
            sheet.reject();
        });
        d.window->showOptions();
        QCOMPARE(d.station->freshSnapshot()->settings->TouchInterval, 30);
        // The ini may not exist yet, since nothing has been saved; if it does, it must not hold
        // the cancelled 45.
        QVERIFY(!std::filesystem::exists(d.dir.ini()) ||
                readStationIni(d.dir, "Configuration", "TouchInterval") != "45");

        whenOptionsOpen([](COptionsSheet& sheet) {
            sheet.general->touchInterval->setText("45");
            sheet.general->trayDisplay->setCurrentIndex(2);
            sheet.general->ssl->setChecked(true);
            sheet.ftp->port->setText("2121");
            sheet.web->pass->setText("new-password");
            QCOMPARE(sheet.general->logServiceHost->text(), QString());
            // The spaces around the host are trimmed before saving.
            sheet.general->logServiceHost->setText(" log.example.com:8080 ");
            sheet.alerts->webhookUrl->setText("https://chat.example/hooks/T0");
            sheet.alerts->afterChecks->setText("3");
            sheet.accept();
        });
        d.window->showOptions();
        const AppSettings now = *d.station->freshSnapshot()->settings;
        // The running station takes the alert settings too, not only the file.
        QCOMPARE(now.AlertWebhookUrl, std::string("https://chat.example/hooks/T0"));
        QCOMPARE(now.AlertAfterChecks, 3);
        QCOMPARE(readStationIni(d.dir, "Configuration", "AlertAfterChecks"), std::string("3"));
        QCOMPARE(now.TouchInterval, 45);
        QCOMPARE(now.SysDisp, 2);
        QCOMPARE(now.FtpPort, 2121);
        QCOMPARE(now.WebAdminPass, std::string("new-password"));
        QCOMPARE(readStationIni(d.dir, "Configuration", "TouchInterval"), std::string("45"));
        QCOMPARE(readStationIni(d.dir, "Configuration", "LogServiceHost"),
                 std::string("log.example.com:8080"));
        // Saving options leaves the server list untouched.
        QCOMPARE(d.saved(), std::vector<std::string>{"a:1"});
        d.settle();
        // The chosen tray mode shows at once; switching snapping on fixes the last three columns.
        QCOMPARE(d.window->trayPicture(),
                 (std::pair<TrayIconSet, int>(TrayIconSet::ServerStatus, 0)));
        // fittedWidths holds three widths for columns 3 to 5, at index c-3; column 3 gets at least
        // 64 and columns 4 and 5 at least 54.
        const auto fitted = d.window->fittedWidths();
        for (int c = 3; c < 6; ++c) {
            QCOMPARE(d.window->table()->columnWidth(c), fitted[static_cast<std::size_t>(c - 3)]);
            QVERIFY(d.window->table()->columnWidth(c) >= (c == 3 ? 64 : 54));
        }
    }

    // The sheet runs alone, without a Desk; page 1 is the FTP page. Out-of-range ports and 0 get
    // the range message, "21x" the integer message, and "65535" and " 21 " pass, the second once
    // trimmed.
    void badFieldsKeepThePageOpen() {
        ScriptedPrompts prompts;
        AppSettings s;
        COptionsSheet sheet(s, prompts);
        sheet.show();
        sheet.setCurrentPage(1);
        const std::pair<const char*, const char*> ports[] = {
            {"70000", "Please enter an integer between 1 and 65535."},
            {"0", "Please enter an integer between 1 and 65535."},
            {"65999", "Please enter an integer between 1 and 65535."},
            {"21x", "Please enter an integer."},
            {"65535", nullptr},
            {" 21 ", nullptr}};
        for (auto [port, message] : ports) {
            prompts.messages.clear();
            sheet.ftp->port->setText(port);
            // validateCurrent is true exactly when no message was shown.
            QCOMPARE(sheet.validateCurrent(), message == nullptr);
            if (message) QCOMPARE(prompts.messages.at(0).text, QString(message));
        }
        // Leaving a page with a bad field is refused; the tree stays on it.
        sheet.ftp->port->setText("x");
        // Moving the tree to item 3 is refused: the page stays FTP and the tree goes back to item
        // 1.
        sheet.tree()->setCurrentItem(sheet.tree()->topLevelItem(3));
        QCOMPARE(sheet.currentPage(), static_cast<COptionsPage*>(sheet.ftp));
        QCOMPARE(sheet.tree()->currentItem(), sheet.tree()->topLevelItem(1));
        sheet.accept();
        QVERIFY(sheet.isVisible());
        sheet.ftp->port->setText("21");
        sheet.general->touchInterval->setText("abc");
        // With FTP fixed, a bad General field keeps OK from closing and switches the dialog to the
        // General page.
        sheet.accept();
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.currentPage(), static_cast<COptionsPage*>(sheet.general));
        sheet.general->touchInterval->setText("-5");
        sheet.accept();
        QVERIFY(sheet.isVisible());
        sheet.general->touchInterval->setText("15");
        sheet.accept();
        QVERIFY(!sheet.isVisible());
        // edited() hands back the accepted settings, here the 15 just typed.
        QCOMPARE(sheet.edited().TouchInterval, 15);
    }

    // The dialog, `zarnik config` (offline, and through a running station) and the web
    // administration page refuse the same values with the same words; the page refuses the
    // keys it does not offer, and changes nothing.
    void sameRefusalsAsConfig() {
        // Each case goes through four paths: the dialog page, parseSetting as offline config uses
        // it, the station's "config" request, and the web page. All must refuse with the same
        // message.
        AppSettings start;
        start.WebAdminPort = test::freeLoopbackPort();
        start.WebAdminUser = "op";
        start.WebAdminPass = "op-password";
        Desk d(start);
        QVERIFY(d.station->startWebService());
        const std::string auth = "Authorization: Basic " + base64Bytes("op:op-password") + "\r\n";
        const auto webSet = [&](const char* key, const std::string& value) {
            return test::get(
                start.WebAdminPort,
                "/admin.cgi?setting=" + std::string(key) + "&value=" + urlEncode(value), auth);
        };
        ScriptedPrompts prompts;
        COptionsSheet sheet(*d.station->freshSnapshot()->settings, prompts);
        sheet.show();
        // Each case names the page to open, the field to edit, the setting key, the value to
        // refuse and the expected message.
        struct Case {
            int page;
            QLineEdit* field;
            const char* key;
            const char* value;
            const char* message;
        } cases[] = {
            {0, sheet.general->touchInterval, "TouchInterval", "0",
             "Please enter an integer between 1 and 2147483647."},
            {1, sheet.ftp->port, "FtpPort", "65999",
             "Please enter an integer between 1 and 65535."},
            {3, sheet.web->maxUsers, "WebAdminMaxUser", "0",
             "Please enter an integer between 1 and 2147483647."},
            {3, sheet.web->port, "WebAdminPort", "-1",
             "Please enter an integer between 0 and 65535."},
            {1, sheet.ftp->folder, "FtpFolder", "a\tb", "Control characters cannot be stored."},
            {3, sheet.web->user, "WebAdminUser", "j\xc3\xb6rg",
             "Only ASCII characters can be stored here; the settings file would drop this value."},
            {0, sheet.general->logServiceHost, "LogServiceHost", "me:pw@log.example.com",
             "The log service host may not hold a user name or password (user@host): the "
             "account goes with each report when \"I have a log service account\" is on."},
            {2, sheet.script->url, "PHPurl", "http://dj:pw@example.com/in.php",
             "The script address may not hold a user name or password (user@host): the script "
             "receives the account of the General page in its form."},
            {3, sheet.web->pass, "WebAdminPass", "1234567",
             "The web password needs at least 8 characters."},
            {4, sheet.alerts->webhookUrl, "AlertWebhookUrl", "ftp://chat.example/hook",
             "Please enter an http:// or https:// URL."},
            {4, sheet.alerts->webhookUrl, "AlertWebhookUrl", "http://chat.example:99999/",
             "The URL's port must be a number from 1 to 65535."},
            {4, sheet.alerts->afterChecks, "AlertAfterChecks", "0",
             "Please enter an integer between 1 and 1000."},
        };
        const AppSettings before = *d.station->freshSnapshot()->settings;
        for (const Case& c : cases) {
            // The field's text is kept and put back at the end of each case, so a later case on
            // the same page fails only on its own value.
            const QString shown = c.field->text();
            sheet.setCurrentPage(c.page);
            prompts.messages.clear();
            c.field->setText(QString::fromUtf8(c.value));
            QVERIFY(!sheet.validateCurrent());
            QCOMPARE(prompts.messages.size(), std::size_t(1));
            QCOMPARE(prompts.messages[0].text, QString(c.message));
            AppSettings s;
            std::string why;
            // parseSetting is given fresh default settings and must explain the refusal in `why`
            // with the dialog's words.
            QVERIFY(!parseSetting(*findSettingKey(c.key), c.value, s, &why));
            QCOMPARE(why, std::string(c.message));
            const std::string reply =
                handleStationRequest(*d.station, std::string("config ") + c.key + " " + c.value);
            // The station answers "error KEY: MESSAGE Nothing was changed.", e.g. "error FtpPort:
            // Please enter an integer between 1 and 65535. Nothing was changed."
            QCOMPARE(reply,
                     "error " + std::string(c.key) + ": " + c.message + " Nothing was changed.");
            // The page shows the same words at once; a key it does not offer is refused by
            // number, shown on the page the browser is sent to.
            const std::string answer = webSet(c.key, c.value);
            std::string said;
            if (findSettingKey(c.key)->web != WebUse::None) {
                QCOMPARE(test::statusOf(answer), std::string("HTTP/1.0 200 OK"));
                appendHtmlEscaped(said, std::string(c.key) + ": " + c.message);
            } else {
                QCOMPARE(test::statusOf(answer), std::string("HTTP/1.0 302 Moved"));
                QVERIFY(answer.find("Location: /admin.cgi?refused=") != std::string::npos);
                said = kNotFromTheWebMessage;
            }
            // For a 302 the path is cut from "/admin.cgi?refused=" up to the CRLF that ends the
            // Location header and fetched, so both kinds of answer yield a page to search.
            const std::string page = test::bodyOf(
                test::statusOf(answer).ends_with("200 OK")
                    ? answer
                    : test::get(start.WebAdminPort,
                                answer.substr(answer.find("/admin.cgi?refused="),
                                              answer.find("\r\n", answer.find("Location:")) -
                                                  answer.find("/admin.cgi?refused=")),
                                auth));
            // QVERIFY2 names the key when a case fails.
            QVERIFY2(page.find("<b>Not changed:</b> <font color=FF0000>" + said + "</font>") !=
                         std::string::npos,
                     c.key);
            c.field->setText(shown);
        }
        // After all refusals the running station still holds the starting values.
        QCOMPARE(d.station->freshSnapshot()->settings->TouchInterval, before.TouchInterval);
        QCOMPARE(d.station->freshSnapshot()->settings->AlertAfterChecks, before.AlertAfterChecks);
        QCOMPARE(d.station->freshSnapshot()->settings->WebAdminPass, before.WebAdminPass);
        // A good value is taken by the running station and saved; the browser goes back to
        // the page, which shows it.
        const std::string taken = webSet("AlertAfterChecks", " 4 ");
        QVERIFY(taken.find("\r\nLocation: /admin.cgi\r\n") != std::string::npos);
        QCOMPARE(d.station->freshSnapshot()->settings->AlertAfterChecks, 4);
        QCOMPARE(readStationIni(d.dir, "Configuration", "AlertAfterChecks"), std::string("4"));
        QVERIFY(
            test::get(start.WebAdminPort, "/admin.cgi", auth)
                .find("value=AlertAfterChecks><input type=text name=value size=30 value=\"4\">") !=
            std::string::npos);
        // With each field restored the current page validates again.
        QVERIFY(sheet.validateCurrent());
        sheet.reject();
    }

    // OK hands back what the operator changed, not the values the dialog opened with: the log
    // service's new interval, taken while the dialog was open, stays.
    void okWritesBackOnlyWhatTheOperatorChanged() {
        Desk d;
        d.add({"a:1"});
        // While the dialog is open the station changes two settings itself; the operator only
        // ticks Sos. After OK the station's 300 and 20 remain, so OK writes back the changed field
        // alone.
        whenOptionsOpen([&d](COptionsSheet& sheet) {
            d.station->call([&d] {
                AppSettings s = *d.station->freshSnapshot()->settings;
                s.OnlineLogTouchInterval = 300;
                s.TouchInterval = 20;  // as `zarnik config` would meanwhile
                d.station->setSettings(s);
            });
            sheet.general->sos->setChecked(true);
            sheet.accept();
        });
        d.window->showOptions();
        const AppSettings now = *d.station->freshSnapshot()->settings;
        QCOMPARE(now.OnlineLogTouchInterval, 300);
        QCOMPARE(now.TouchInterval, 20);
        QVERIFY(now.Sos);
        QCOMPARE(readStationIni(d.dir, "Configuration", "OnlineLogTouchInterval"),
                 std::string("300"));
        QCOMPARE(readStationIni(d.dir, "Configuration", "Sos"), std::string("TRUE"));
    }

    // At the dialog's default size the alert page's labels and fields are whole.
    void alertsPageReadsWholeAtTheDefaultSize() {
        ScriptedPrompts prompts;
        COptionsSheet sheet(AppSettings{}, prompts);
        sheet.show();
        sheet.setCurrentPage(4);
        QCoreApplication::processEvents();
        const auto labels = sheet.alerts->findChildren<QLabel*>();
        QVERIFY(labels.size() >= 3);
        // A wrapped label must be tall enough for its text at its width; any other label must be
        // at least as wide as its size hint.
        for (QLabel* label : labels) {
            if (label->wordWrap()) {
                QVERIFY(label->height() >= label->heightForWidth(label->width()));
            } else {
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
            }
        }
        // The webhook field must stay at least 300 pixels wide with a long address in it.
        sheet.alerts->webhookUrl->setText("https://hooks.slack.com/services/T0000/B0000/XXXXXXXX");
        QVERIFY(sheet.alerts->webhookUrl->width() >= 300);
        sheet.reject();
    }

    void webAddressLine() {
        bool ok = true;
        // Port 0 gives "(Disabled)" and clears `ok`.
        QCOMPARE(zarnik::webAddressLine(0, &ok), QString("(Disabled)"));
        QVERIFY(!ok);
        const QString line = zarnik::webAddressLine(4000, &ok);
        // The address depends on the host's own lookup, so either outcome is accepted and the test
        // still passes without a network.
        if (ok) {
            QVERIFY(line.startsWith("http://"));
            QVERIFY(line.endsWith(":4000/"));
        } else {
            QVERIFY(line == "(Lookup Error)" || line == "(Socket Error)");
        }
    }

    void columnSnapping() {
        // Each case pairs an available width with the three expected column widths: the first
        // column reaches 200 before the second grows, and the third stays 0 until the second is at
        // 200, as 572 and 700 show.
        const std::pair<int, std::array<int, 3>> cases[] = {{500, {200, 128, 0}},
                                                            {572, {200, 200, 0}},
                                                            {700, {200, 200, 128}},
                                                            {300, {128, 0, 0}},
                                                            {371, {199, 0, 0}}};
        for (auto [w, widths] : cases) QCOMPARE(snappedWidths(w), widths);
    }
};
// Registers the class by name, so main can run it alone.
ZARNIK_UI_TEST(OptionsTest);

}  // namespace zarnik::uitest

#include "options_test.moc"
