/*
 * Builds the main window: a table over a server model fed by the station, the row of list buttons,
 * read-only song, listener and status fields, menus whose shortcuts work anywhere in the window,
 * and a tray owned through WindowTray. Operator commands go to the station first, then the table
 * is brought back in line, either by a full reload that keeps the selection or by a cell refresh
 * when the row count still matches. The station's view drives the display through the DesktopFace
 * overrides, which only set field text, icons, tray state and the graph's colour. closedDown_
 * makes shutdown run once, and shownFlag_ records whether the window is shown or hidden to the
 * tray. exitProgram must call closeDown before close() so that closeEvent accepts instead of
 * hiding to the tray.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "model/station_files.h"
#include "monitor/daily_log.h"
#include "monitor/station.h"
#include "ui/about_dialog.h"
#include "ui/icons.h"
#include "ui/list_rules.h"
#include "ui/listener_graph.h"
#include "ui/options_sheet.h"
#include "ui/server_details.h"
#include "ui/server_table_model.h"
#include "ui/server_table_view.h"
#include "ui/stats_window.h"
#include "ui/system_tray.h"
#include "ui/window_tray.h"

namespace zarnik {

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The match is exact and case-sensitive, so any other type, empty included, keeps "Browse to"
// disabled in the context menu.
bool browsable(const std::string& type) {
    return type == "SHOUTcast" || type == "Steamcast" || type == "Icecast2";
}

}  // namespace

MainWindow::MainWindow(Station& station, StationDir dir, DesktopView& view, Prompts& prompts,
                       QWidget* parent)
    : QMainWindow(parent), station_(station), dir_(std::move(dir)), view_(view), prompts_(prompts) {
    setWindowTitle("Zarnik");
    setWindowIcon(IconSets::get().program);
    // A copy taken once; here it only decides the starting column widths.
    const AppSettings settings = *station_.snapshot()->settings;

    auto* central = new QWidget(this);
    auto* layout = new QGridLayout(central);
    layout->setContentsMargins(6, 6, 6, 6);

    model_ = new ServerTableModel(station_, this);
    table_ = new QTableView(central);
    table_->setModel(model_);
    // The filter on the viewport lets eventFilter see the list's own resize events, not just the
    // window's.
    table_->viewport()->installEventFilter(this);
    setUpServerTable(table_);
    const auto fixed = fittedWidths();
    // With Ssl set, the first three columns start at zero width and snapColumns sizes them on
    // resize and show; otherwise each starts at 115. The last three always take the fitted widths
    // of Status, Listeners and Bitrate, in that order.
    if (settings.Ssl)
        setColumnWidths({115, 0, 0, fixed[0], fixed[1], fixed[2]});
    else
        setColumnWidths({115, 115, 115, fixed[0], fixed[1], fixed[2]});
    layout->addWidget(table_, 0, 0, 1, 6);

    addButton_ = new QPushButton("Add Server", central);
    editButton_ = new QPushButton("Edit Server", central);
    deleteButton_ = new QPushButton("Delete Server", central);
    // The starting text follows the snapshot's logging flag; later changes arrive through
    // setLogging.
    logButton_ = new QPushButton(station_.snapshot()->logging ? "Stop Log" : "Start Log", central);
    logButton_->setDefault(true);
    editButton_->setEnabled(false);
    deleteButton_->setEnabled(false);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {addButton_, editButton_, deleteButton_, logButton_}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    logButton_->setDefault(true);
    buttons->addStretch(1);
    layout->addLayout(buttons, 1, 0, 1, 6);

    song_ = new QLineEdit(central);
    song_->setReadOnly(true);
    // The song, listener and status fields all start from this one snapshot, so they agree with
    // each other.
    const SnapshotPtr shown = station_.freshSnapshot();
    song_->setText(q(shown->totals.defaultSong));
    listeners_ = new QLineEdit(central);
    listeners_->setReadOnly(true);
    listeners_->setMaximumWidth(110);
    // Shown as listeners over capacity: 12 listeners of 50 slots gives "12/50".
    listeners_->setText(QString("%1/%2").arg(shown->sums.listeners).arg(shown->sums.capacity));
    layout->addWidget(new QLabel("Song:", central), 2, 0);
    layout->addWidget(song_, 2, 1, 1, 3);
    layout->addWidget(new QLabel("Listeners:", central), 2, 4);
    layout->addWidget(listeners_, 2, 5);

    statusIcon_ = new QLabel(central);
    statusIcon_->setFixedSize(20, 20);
    statusIcon_->setPixmap(IconSets::get().program.pixmap(16, 16));
    status_ = new QLineEdit(central);
    status_->setReadOnly(true);
    status_->setText(q(shown->statusLine));
    layout->addWidget(statusIcon_, 3, 0);
    layout->addWidget(status_, 3, 1, 1, 5);
    // Column 1 stretches, so the song and status fields take spare width; row 0 stretches, so the
    // table takes spare height.
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(0, 1);
    setCentralWidget(central);

    connect(addButton_, &QPushButton::clicked, this, &MainWindow::addServer);
    connect(editButton_, &QPushButton::clicked, this, &MainWindow::editServer);
    connect(deleteButton_, &QPushButton::clicked, this, &MainWindow::deleteServer);
    connect(logButton_, &QPushButton::clicked, this, &MainWindow::toggleLog);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::updateButtons);
    // Only a valid index starts playing, and play itself does nothing unless exactly one row is
    // selected.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
        if (i.isValid()) play();
    });
    // A fresh menu is built for each request so its enabling matches the current selection and
    // clipboard; WA_DeleteOnClose frees it once it closes.
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = buildContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(table_->viewport()->mapToGlobal(pos));
    });
    // The station checks the edited address; on a duplicate it writes the clashing row to
    // existing. refreshCells runs whatever the result, so a refused edit shows the stored address
    // again.
    connect(model_, &ServerTableModel::addressEdited, this, [this](int row, const QString& text) {
        int existing = -1;
        const auto r = station_.desktopEdit(row, text.toStdString(), &existing);
        if (r == ServerList::EditResult::Duplicate) showDuplicate(existing);
        refreshCells();
    });
    connect(model_, &ServerTableModel::defaultTicked, this, [this](int row) {
        station_.setDefaultServer(row);
        refreshCells();
    });
    // moveRows returns the moved rows' new positions, so the model is reloaded before they are
    // selected in the new order.
    connect(model_, &ServerTableModel::rowsDropped, this,
            [this](const std::vector<int>& rows, int drop) {
                const std::vector<int> moved = station_.moveRows(rows, drop);
                model_->reload();
                selectRows(moved);
            });
    // Files dropped on the table go the same way as files picked with Open.
    connect(model_, &ServerTableModel::filesDropped, this, &MainWindow::openFiles);

    buildMenus();
    buildTray();

    // The graph exists from the start, hidden, so that its history covers the whole run.
    graph_ = new GraphWindow(station_, this);

    // attach comes last, once every widget and the tray that the DesktopFace methods touch exist.
    resize(640, 420);
    view_.attach(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus() {
    // With no menu the action belongs to the window alone; addAction registers it either way, so
    // its shortcut fires anywhere in the window. An empty key sequence leaves the action without a
    // shortcut, and slot may be a member pointer or a lambda.
    auto add = [this](QMenu* menu, const QString& text, const QKeySequence& keys, auto slot) {
        QAction* a = menu ? menu->addAction(text) : new QAction(text, this);
        if (!keys.isEmpty()) {
            a->setShortcut(keys);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
        return a;
    };
    QMenu* file = menuBar()->addMenu("&File");
    add(file, "Open", QKeySequence("Ctrl+O"), &MainWindow::openList);
    add(file, "Save As...", QKeySequence("Ctrl+S"), &MainWindow::saveListAs);
    add(file, "&Options", QKeySequence("Ctrl+P"), &MainWindow::showOptions);
    file->addSeparator();
    // Escape runs exitProgram, which shuts down outright and never hides to the tray.
    add(file, "E&xit", QKeySequence(Qt::Key_Escape), &MainWindow::exitProgram);
    QMenu* viewMenu = menuBar()->addMenu("&View");
    add(viewMenu, "Current Stats", QKeySequence("Alt+C"), &MainWindow::currentStats);
    add(viewMenu, "Graph", QKeySequence("Alt+G"), &MainWindow::showGraph);
    add(viewMenu, "Log", QKeySequence("Alt+L"), &MainWindow::viewLog);
    QMenu* help = menuBar()->addMenu("&Help");
    add(help, "Online Documentation", QKeySequence(Qt::Key_F1),
        [this] { prompts_.open(kDocumentationUrl); });
    add(help, "Zarnik Forums", QKeySequence(), [this] { prompts_.open(kForumsUrl); });
    help->addSeparator();
    add(help, "&About Zarnik...", QKeySequence("Ctrl+J"), &MainWindow::about);

    // Accelerators of the list that have no menu of their own.
    add(nullptr, "Add Server", QKeySequence(Qt::Key_Insert), &MainWindow::addServer);
    add(nullptr, "Edit Server", QKeySequence("Ctrl+E"), &MainWindow::editServer);
    add(nullptr, "Delete Server", QKeySequence(Qt::Key_Delete), &MainWindow::deleteServer);
    // This action's text stays "Start Log" whichever way it toggles; only the button's text
    // follows setLogging.
    add(nullptr, "Start Log", QKeySequence("Alt+S"), &MainWindow::toggleLog);
    add(nullptr, "Quick play", QKeySequence("Ctrl+X"), &MainWindow::quickPlay);
    add(nullptr, "Browse to", QKeySequence("Ctrl+B"), &MainWindow::browseTo);
    add(nullptr, "Copy", QKeySequence("Ctrl+C"), &MainWindow::copyAddress);
    add(nullptr, "Paste", QKeySequence("Ctrl+V"), &MainWindow::paste);
    add(nullptr, "Properties", QKeySequence("Ctrl+R"), &MainWindow::properties);
    add(nullptr, "Make default", QKeySequence("Ctrl+M"), &MainWindow::makeDefault);
}

void MainWindow::buildTray() {
    // tray() and trayPicture() dereference tray_ without a check, so they rely on this having run;
    // trayUsable checks for null.
    tray_ = std::make_unique<WindowTray>(station_, this);
    CSystemTray* icon = tray_->icon();
    connect(icon, &CSystemTray::showRequested, this, &MainWindow::showFromTray);
    connect(icon, &CSystemTray::statsRequested, this, &MainWindow::currentStats);
    connect(icon, &CSystemTray::graphRequested, this, &MainWindow::showGraph);
    connect(icon, &CSystemTray::logRequested, this, &MainWindow::viewLog);
    connect(icon, &CSystemTray::exitRequested, this, &MainWindow::exitProgram);
}

bool MainWindow::trayUsable() const {
    return tray_ && tray_->usable();
}

CSystemTray* MainWindow::tray() const {
    return tray_->icon();
}

std::pair<TrayIconSet, int> MainWindow::trayPicture() const {
    return tray_->picture();
}

// ---------------------------------------------------------------------------------------------
// The station's view

void MainWindow::reloadList() {
    reloadKeepingSelection();
}

void MainWindow::reloadKeepingSelection() {
    // The buttons are updated only when the helper returns true.
    if (zarnik::reloadKeepingSelection(table_, model_)) updateButtons();
}

void MainWindow::refreshCells() {
    // When the station's server count differs from the model's rows, a cell refresh cannot line
    // up, so the whole list is reloaded with its selection kept.
    if (model_->rowCount() != static_cast<int>(station_.snapshot()->servers.size())) {
        reloadKeepingSelection();
        return;
    }
    model_->refreshCells();
}

void MainWindow::scrollToRow(int row) {
    // Out-of-range rows, -1 included, are ignored.
    if (row < 0 || row >= model_->rowCount()) return;
    table_->scrollTo(model_->index(row, 0), QAbstractItemView::EnsureVisible);
}

void MainWindow::setSong(const QString& song) {
    song_->setText(song);
}

void MainWindow::setListenerField(const QString& text) {
    listeners_->setText(text);
}

void MainWindow::setStatusText(const QString& text) {
    status_->setText(text);
}

void MainWindow::setCountdownFrame(int frame) {
    // A frame outside 0 to kCountdownFrames-1 is ignored, leaving both the icon and frame_ as they
    // were.
    if (frame < 0 || frame >= IconSets::kCountdownFrames) return;
    frame_ = frame;
    statusIcon_->setPixmap(
        IconSets::get().countdown[static_cast<std::size_t>(frame)].pixmap(16, 16));
}

void MainWindow::setTrayPicture(TrayIconSet set, int index) {
    tray_->setPicture(set, index);
}

void MainWindow::setTrayTip(const QString& text) {
    tray_->setTip(text);
}

void MainWindow::showBalloon(const QString& text, const QString& title, BalloonIcon icon,
                             int seconds) {
    tray_->showBalloon(text, title, icon, seconds);
}

void MainWindow::setTrackColour(int index) {
    graph_->setTrackColour(index);
}

void MainWindow::cycleDone(int offline) {
    // Without a tray the window is never hidden; its offline alert goes to the status line.
    if (offline > 0 && !trayUsable() && station_.snapshot()->settings->Ebm) {
        // The fixed text is about 43 characters and an int adds at most 11, so 96 bytes hold it;
        // snprintf would truncate rather than overrun.
        char text[96];
        std::snprintf(text, sizeof text, "There were %d server(s) found to be offline.", offline);
        station_.setStatusLine(text);
    }
}

void MainWindow::setLogging(bool on) {
    logButton_->setText(on ? "Stop Log" : "Start Log");
}

void MainWindow::stationMessage(const QString& text, const QString& caption) {
    // Not modal to the station: the window goes on while the box waits.
    prompts_.message(this, text, caption);
}

void MainWindow::askCredentials(const std::shared_ptr<CredentialRequest>& request) {
    // Requests wait in credentials_; closeDown cancels any still pending.
    credentials_.ask(request);
}

// ---------------------------------------------------------------------------------------------
// Selection

std::vector<int> MainWindow::selectedRows() const {
    return zarnik::selectedRows(table_);
}

int MainWindow::selectionMark() const {
    return zarnik::selectionMark(table_);
}

void MainWindow::selectRows(const std::vector<int>& rows) {
    zarnik::selectRows(table_, model_, rows);
    updateButtons();
}

void MainWindow::updateButtons() {
    // Counts fully selected rows: with 3 selected, Edit is disabled and Delete enabled; with none,
    // both are disabled.
    const std::size_t n = table_->selectionModel()->selectedRows().size();
    editButton_->setEnabled(n == 1);
    deleteButton_->setEnabled(n >= 1);
}

void MainWindow::showDuplicate(int row) {
    // The reload comes first so the existing row's index is valid in the model before it is
    // selected; the message follows.
    reloadKeepingSelection();
    selectRows({row});
    prompts_.message(this, kDuplicateServerMessage, "");
}

// ---------------------------------------------------------------------------------------------
// Commands

void MainWindow::addServer() {
    // A cancelled prompt or an empty answer adds nothing.
    const auto text = prompts_.address(this, "Add Server", "localhost:8000");
    if (!text || text->isEmpty()) return;
    addText(text->toStdString());
}

// Adds a server typed or pasted by the operator: a listed one is shown, a new one selected.
void MainWindow::addText(const std::string& text) {
    int existing = -1;
    const auto r = station_.desktopAdd(text, &existing);
    if (r == ServerList::AddResult::Duplicate) {
        showDuplicate(existing);
    } else if (r == ServerList::AddResult::Added) {
        reloadKeepingSelection();
        // A new server is appended, so after the reload it is the last row. Results other than
        // Duplicate, Added and Full pass silently.
        selectRows({model_->rowCount() - 1});
    } else if (r == ServerList::AddResult::Full) {
        prompts_.message(this, kListFullMessage, "");
    }
}

void MainWindow::editServer() {
    // selectionMark is -1 when nothing is marked; this check is repeated by every single-row
    // command below.
    const int row = selectionMark();
    if (row < 0) return;
    scrollToRow(row);
    const RowView v = model_->rowView(row);
    // The prompt starts from cells[0], the same cell Copy and Browse use as the address.
    const auto text = prompts_.address(this, "Edit Server", q(v.cells[0]));
    if (!text || text->isEmpty()) return;
    int existing = -1;
    const auto r = station_.desktopEdit(row, text->toStdString(), &existing);
    if (r == ServerList::EditResult::Duplicate) showDuplicate(existing);
    refreshCells();
}

void MainWindow::deleteServer() {
    if (selectionMark() < 0) return;
    // One confirmation covers every selected row. The selection is cleared before the reload
    // because the removed rows' indices no longer hold.
    if (!prompts_.question(this, kDeleteQuestion, "Zarnik")) return;
    const std::vector<int> rows = selectedRows();
    station_.removeRows(rows);
    table_->clearSelection();
    model_->reload();
    updateButtons();
}

void MainWindow::toggleLog() {
    station_.toggleLogging();
}

void MainWindow::openList() {
    const QStringList files = prompts_.openFiles(this, "Load List File", kOpenFilter);
    if (!files.isEmpty()) openFiles(files);
}

void MainWindow::openFiles(const QStringList& paths) {
    std::vector<std::filesystem::path> files;
    for (const QString& p : paths) files.emplace_back(p.toStdString());
    std::string why;
    std::vector<std::pair<QString, QString>> messages;
    const bool ok = station_.openFiles(
        files,
        [&messages](const std::string& text, const std::string& caption) {
            messages.emplace_back(q(text), q(caption));
        },
        &why);
    // The loader's messages are shown once the station is done with the files.
    for (const auto& [text, caption] : messages) prompts_.message(this, text, caption);
    // On failure why holds the reason, shown after any loader messages, and the table and
    // selection are left as they were.
    if (!ok) {
        prompts_.message(this, q(why), "");
        return;
    }
    table_->clearSelection();
    model_->reload();
    updateButtons();
}

void MainWindow::saveListAs() {
    const QString path = prompts_.saveFile(this, "Save List to File", kSaveFilter);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    station_.saveListAs(path.toStdString());
}

void MainWindow::showOptions() {
    const AppSettings before = *station_.snapshot()->settings;
    COptionsSheet sheet(before, prompts_, this);
    // The sheet runs modally; anything but Accepted leaves the settings untouched.
    if (sheet.exec() != QDialog::Accepted) return;
    // The station snaps the columns and shows the tray mode through its view, restarts the web
    // service when its port changed, and saves. Only what the operator changed is taken.
    station_.applySettings(sheet.edited(), &before);
}

void MainWindow::currentStats() {
    // Made on first use with this window as parent, then kept and reused after it is closed.
    if (!stats_) stats_ = new CurrentStatsWindow(station_, this);
    stats_->refreshNow();
    stats_->show();
    stats_->raise();
    stats_->activateWindow();
    station_.setStatusLine(station_.freshSnapshot()->serviceWords[2]);
}

void MainWindow::showGraph() {
    // A repaint is requested before showing so a graph that was hidden paints fresh.
    graph_->update();
    graph_->show();
    graph_->raise();
    graph_->activateWindow();
}

void MainWindow::viewLog() {
    // The path is built from the current local time, so it names the log of the day the command
    // runs.
    const std::tm local = localTime(std::time(nullptr));
    prompts_.open(q(dailyLogPath(dir_.logs(), local).string()));
}

void MainWindow::about() {
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::play() {
    const std::vector<int> rows = selectedRows();
    // Play needs exactly one selected row and passes false to playFile, while quickPlay uses the
    // selection mark and passes true. An empty path opens nothing.
    if (rows.size() != 1) return;
    const std::filesystem::path path = station_.playFile(dir_, rows.front(), false);
    if (!path.empty()) prompts_.open(q(path.string()));
}

void MainWindow::quickPlay() {
    const int row = selectionMark();
    if (row < 0) return;
    const std::filesystem::path path = station_.playFile(dir_, row, true);
    if (!path.empty()) prompts_.open(q(path.string()));
}

void MainWindow::browseTo() {
    const int row = selectionMark();
    if (row < 0) return;
    const RowView v = model_->rowView(row);
    prompts_.open(q(browseUrl(v.cells[0])));
}

void MainWindow::editInPlace() {
    const int row = selectionMark();
    if (row < 0) return;
    const QModelIndex i = model_->index(row, 0);
    // The current index moves first so the editor opens on the address cell of the marked row.
    table_->setCurrentIndex(i);
    table_->edit(i);
}

void MainWindow::copyAddress() {
    const int row = selectionMark();
    if (row < 0) return;
    const RowView v = model_->rowView(row);
    QApplication::clipboard()->setText(q(v.cells[0]));
}

void MainWindow::paste() {
    const QString text = QApplication::clipboard()->text();
    // Text that normalizeAddress reduces to nothing is dropped; otherwise the raw clipboard text
    // is passed on, not the normalized form.
    if (normalizeAddress(text.toStdString()).empty()) return;
    addText(text.toStdString());
}

void MainWindow::authorizationSettings() {
    const int row = selectionMark();
    if (row < 0) return;
    const RowView v = model_->rowView(row);
    const std::string& address = v.cells[0];
    // kept is true when either stored value, address plus "_USER" or "_PASS", is non-empty; with
    // only a password stored it is still true. It seeds the dialog's keep box and tells
    // setCredentials the earlier state.
    const bool kept = !station_.authListGet(address + "_USER", "").empty() ||
                      !station_.authListGet(address + "_PASS", "").empty();
    const auto answer =
        prompts_.credentials(this, {q(v.entry.authUser), q(v.entry.authPassword), kept});
    if (!answer) return;
    station_.setCredentials(row, answer->user.toStdString(), answer->password.toStdString(),
                            answer->keep, kept);
    refreshCells();
}

void MainWindow::properties() {
    const int row = selectionMark();
    if (row < 0) return;
    const RowView v = model_->rowView(row);
    ServerDetailsDialog dialog(this, v.cells[0], v.entry.serverType, v.entry.trueLocation);
    dialog.exec();
}

void MainWindow::makeDefault() {
    const int row = selectionMark();
    if (row < 0) return;
    station_.setDefaultServer(row);
    refreshCells();
}

void MainWindow::showFromTray() {
    // Nothing to do when the window is already marked shown and visible; otherwise it is restored,
    // raised, and the view is told.
    if (shownFlag_ && isVisible()) return;
    showNormal();
    raise();
    activateWindow();
    shownFlag_ = true;
    view_.setWindowShown(true);
}

void MainWindow::exitProgram() {
    // closeDown sets closedDown_ first, so the closeEvent raised by close() skips hiding to the
    // tray and accepts.
    closeDown();
    close();
}

QMenu* MainWindow::buildContextMenu() {
    auto* menu = new QMenu("Server List", this);
    const std::vector<int> rows = selectedRows();
    const bool one = rows.size() == 1;
    // The text after the tab only shows the key; the shortcuts themselves are the window actions
    // made in buildMenus.
    QAction* playAction = menu->addAction("Play\tCtrl+X", this, &MainWindow::play);
    QFont bold = playAction->font();
    bold.setBold(true);
    playAction->setFont(bold);
    menu->setDefaultAction(playAction);
    QAction* edit = menu->addAction("Edit\tCtrl+E", this, &MainWindow::editInPlace);
    QAction* browse = menu->addAction("Browse to...\tCtrl+B", this, &MainWindow::browseTo);
    menu->addSeparator();
    QAction* copy = menu->addAction("Copy\tCtrl+C", this, &MainWindow::copyAddress);
    QAction* pasteAction = menu->addAction("Paste\tCtrl+V", this, &MainWindow::paste);
    menu->addSeparator();
    QAction* del = menu->addAction("Delete\tDel", this, &MainWindow::deleteServer);
    QAction* auth =
        menu->addAction("Authorization Settings", this, &MainWindow::authorizationSettings);
    QAction* props = menu->addAction("Properties\tCtrl+R", this, &MainWindow::properties);
    // Browse and Authorization Settings start disabled and are enabled only for a single
    // selection: Authorization when the entry has a user or password, Browse when its type is
    // browsable, relabelled from its description.
    browse->setEnabled(false);
    auth->setEnabled(false);
    if (one) {
        const RowView v = model_->rowView(rows.front());
        auth->setEnabled(!v.entry.authUser.empty() || !v.entry.authPassword.empty());
        if (browsable(v.entry.serverType)) {
            browse->setEnabled(true);
            browse->setText(q(browseMenuText(v.entry.description)));
        }
    }
    // Play, Edit, Copy and Properties need exactly one row, Delete needs at least one, and Paste
    // needs any clipboard text, even text that paste will then refuse.
    for (QAction* a : {playAction, edit, copy, props}) a->setEnabled(one);
    del->setEnabled(!rows.empty());
    pasteAction->setEnabled(!QApplication::clipboard()->text().isEmpty());
    return menu;
}

void MainWindow::showTrayForMode(int mode) {
    tray_->showForMode(mode);
}

void MainWindow::setColumnWidths(const std::vector<int>& widths) {
    zarnik::setColumnWidths(table_, widths);
}

std::array<int, 3> MainWindow::fittedWidths() const {
    return zarnik::fittedWidths(table_);
}

void MainWindow::snapColumns() {
    zarnik::snapColumns(table_);
}

// ---------------------------------------------------------------------------------------------
// Window events

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The list's own width settles after the window's resize, when the layout has run.
    if (watched == table_->viewport() && event->type() == QEvent::Resize &&
        station_.snapshot()->settings->Ssl)
        snapColumns();
    // The filter only watches; it never consumes the event.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // With Ssl set the first columns follow every window resize and, below, every show.
    if (station_.snapshot()->settings->Ssl) snapColumns();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (station_.snapshot()->settings->Ssl) snapColumns();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // On minimizing with a usable tray, the hide is queued until control returns to the event
    // loop, after this state change has been handled.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && trayUsable()) {
        QTimer::singleShot(0, this, &MainWindow::hideToTray);
    }
}

void MainWindow::hideToTray() {
    hide();
    // shownFlag_ false lets showFromTray restore the window again.
    shownFlag_ = false;
    view_.setWindowShown(false);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing with Moc set and a usable tray only hides the window, unless shutdown has already
    // run; otherwise the program shuts down.
    if (!closedDown_ && station_.snapshot()->settings->Moc && trayUsable()) {
        event->ignore();
        hideToTray();
        return;
    }
    closeDown();
    event->accept();
}

void MainWindow::closeDown() {
    // Runs once; later calls, such as the closeEvent after exitProgram, return here, so
    // closingDown is emitted only once.
    if (closedDown_) return;
    closedDown_ = true;
    emit closingDown();
    // No probe may wait for a dialog that will never come; then the station ends its work and
    // saves settings and session.
    view_.shutdown();
    credentials_.cancelAll();
    station_.close();
    // The tray icon is removed, the statistics window closed if it was made, and the graph hidden;
    // its timer is not stopped here.
    tray_->remove();
    if (stats_) stats_->close();
    graph_->hide();
}

}  // namespace zarnik
