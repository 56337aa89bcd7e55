// Hiding into the tray and coming back; needs a tray host (scripts/desk_screenshots.sh runs it
// under Xvfb with trayer), skipped without one.
#include <QSystemTrayIcon>

#include "ui/system_tray.h"
#include "ui_fixture.h"

namespace zarnik::uitest {

class TrayHostTest : public QObject {
    Q_OBJECT
  private slots:
    void minimiseAndCloseHideIntoTheTray() {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("no tray host");
        AppSettings s;
        s.Moc = true;
        Desk d(s);
        QVERIFY(QTest::qWaitForWindowExposed(d.window.get()));
        d.window->showMinimized();
        QTRY_VERIFY(!d.window->isVisible());
        QVERIFY(!d.window->windowShownFlag());
        QVERIFY(!d.view.windowShown());

        emit d.window->tray()->showRequested();
        QTRY_VERIFY(d.window->isVisible());
        QVERIFY(d.window->windowShownFlag());
        QVERIFY(d.view.windowShown());

        // With "Minimize with the Close button" the close button hides as well; Exit closes.
        d.window->close();
        QTRY_VERIFY(!d.window->isVisible());
        QVERIFY(!d.window->closedDown());
        d.window->exitProgram();
        QVERIFY(d.window->closedDown());
    }
};
ZARNIK_UI_TEST(TrayHostTest);

}  // namespace zarnik::uitest

#include "tray_host_test.moc"
