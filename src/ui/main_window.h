#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "model/station_dir.h"
#include "monitor/station_view.h"
#include "ui/credentials_dialog.h"
#include "ui/desktop_view.h"
#include "ui/prompts.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace zarnik {

class Station;
class ServerTableModel;
class CSystemTray;
class CurrentStatsWindow;
class GraphWindow;
class WindowTray;

inline constexpr const char* kDocumentationUrl = "http://www.zarnik.net/docs/";
inline constexpr const char* kForumsUrl = "http://www.zarnik.net/forums/";
inline constexpr const char* kDeleteQuestion =
    "Are you sure you want to delete this server's entry?";
inline constexpr const char* kOpenFilter =
    "All Supported Formats|*.znk;*.pls;*.m3u;*.b4s;*.asx;*.ram|Zarnik Data Format "
    "(*.znk)|*.znk|SHOUTcast Playlist (*.pls)|*.pls|M3U Playlist (*.m3u)|*.m3u|Winamp3 Playlist "
    "(*.b4s)|*.b4s|Active Stream Redirector Playlist (*.asx)|*.asx|RealAudio Media Playlist "
    "(*.ram)|*.ram||";
inline constexpr const char* kSaveFilter =
    "Zarnik Data Format (*.znk)|*.znk|SHOUTcast Playlist (*.pls)|*.pls|M3U Playlist "
    "(*.m3u)|*.m3u|Winamp3 Playlist (*.b4s)|*.b4s|Active Stream Redirector Playlist "
    "(*.asx)|*.asx|RealAudio Media Playlist (*.ram)|*.ram||";

// The program's window: the server list, its commands, the song, listener and status fields, and
// the owner of the tray icon, the statistics and graph windows. A front end of the station: every
// change of the list is a station command.
class MainWindow : public QMainWindow, public DesktopFace {
    Q_OBJECT
  public:
    MainWindow(Station& station, StationDir dir, DesktopView& view, Prompts& prompts,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- what the station's view asks for (GUI thread) ---
    void reloadList() override;
    void refreshCells() override;
    void scrollToRow(int row) override;
    void setSong(const QString& song) override;
    void setListenerField(const QString& text) override;
    void setStatusText(const QString& text) override;
    void setCountdownFrame(int frame) override;
    void setTrayPicture(TrayIconSet set, int index) override;
    void setTrayTip(const QString& text) override;
    void showBalloon(const QString& text, const QString& title, BalloonIcon icon,
                     int seconds) override;
    void setTrackColour(int index) override;
    void cycleDone(int offline) override;
    void setLogging(bool on) override;
    void stationMessage(const QString& text, const QString& caption) override;
    void askCredentials(const std::shared_ptr<CredentialRequest>& request) override;
    QObject* faceObject() override { return this; }

    // --- commands ---
    void addText(const std::string& text);
    void addServer();
    void editServer();
    void deleteServer();
    void toggleLog();
    void openList();
    void openFiles(const QStringList& paths);
    void saveListAs();
    void showOptions();
    void currentStats();
    void showGraph();
    void viewLog();
    void about();
    void play();
    void quickPlay();
    void browseTo();
    void editInPlace();
    void copyAddress();
    void paste();
    void authorizationSettings();
    void properties();
    void makeDefault();
    void showFromTray();
    void exitProgram();
    // The "Server List" menu for the current selection (enabling rules applied).
    QMenu* buildContextMenu();
    // The tray icon for a display mode, as the options dialog's OK shows it.
    void showTrayForMode(int mode);
    // Snaps the first three columns to the list's width and gives the last three their
    // fitted widths.
    void snapColumns() override;
    // Widths of "Status", "Listeners" and "Bitrate" that show their headers and their usual
    // values ("Checking...", "9999/9999", "320 kbps") whole in the font in use.
    std::array<int, 3> fittedWidths() const;
    void setColumnWidths(const std::vector<int>& widths);

    // --- for the tests and the desktop runner ---
    Station& station() { return station_; }
    const StationDir& dir() const { return dir_; }
    QTableView* table() const { return table_; }
    ServerTableModel* model() const { return model_; }
    CSystemTray* tray() const;
    CurrentStatsWindow* statsWindow() const { return stats_; }
    GraphWindow* graphWindow() const { return graph_; }
    QPushButton* editButton() const { return editButton_; }
    QPushButton* deleteButton() const { return deleteButton_; }
    QPushButton* logButton() const { return logButton_; }
    QLineEdit* songField() const { return song_; }
    QLineEdit* listenerFieldWidget() const { return listeners_; }
    QLineEdit* statusField() const { return status_; }
    int shownFrame() const { return frame_; }
    bool windowShownFlag() const { return shownFlag_; }
    std::vector<int> selectedRows() const;
    int selectionMark() const;
    void selectRows(const std::vector<int>& rows);
    // The tray picture on show: set and index.
    std::pair<TrayIconSet, int> trayPicture() const;
    bool closedDown() const { return closedDown_; }

  signals:
    void closingDown();

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void buildMenus();
    void buildTray();
    void updateButtons();
    void hideToTray();
    bool trayUsable() const;
    void closeDown();
    // A refused duplicate: the existing row is shown and selected, then the message.
    void showDuplicate(int row);
    void reloadKeepingSelection();

    Station& station_;
    StationDir dir_;
    DesktopView& view_;
    Prompts& prompts_;
    ServerTableModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* editButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* logButton_ = nullptr;
    QLineEdit* song_ = nullptr;
    QLineEdit* listeners_ = nullptr;
    QLineEdit* status_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    std::unique_ptr<WindowTray> tray_;
    CurrentStatsWindow* stats_ = nullptr;  // made on first use
    GraphWindow* graph_ = nullptr;
    int frame_ = -1;
    bool shownFlag_ = true;
    bool closedDown_ = false;
    CredentialQueue credentials_{this};
};

}  // namespace zarnik
