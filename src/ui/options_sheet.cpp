/*
 * Builds the Options dialog as a sheet of five pages chosen from a tree, working on a copy of the
 * settings. Each page fills its widgets in load and registers its text fields with ruled.
 * invalidField and storeRuled then check and store those fields through the same per-key parser;
 * check boxes and combo boxes are copied by hand in store. The sheet will not leave a page, or
 * accept, while any ruled field fails its parser. edited then starts from the opened copy and lets
 * every page store into it, in the order the pages were added.
 */
#include "ui/options_sheet.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/prompts.h"

namespace zarnik {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Password fields show bullets instead of the characters typed.
QLineEdit* maskedEdit(QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setEchoMode(QLineEdit::Password);
    return e;
}

}  // namespace

// The key name is resolved once, here; the pairs are what invalidField and storeRuled walk, in the
// order the fields were registered.
void COptionsPage::ruled(QLineEdit* field, const char* key) {
    ruled_.emplace_back(field, findSettingKey(key));
}

// Each field's text is parsed into a throwaway AppSettings only to learn whether the parser
// accepts it, and nothing is kept. The first refusal wins, so the message and the returned field
// belong to the earliest field that was registered.
QLineEdit* COptionsPage::invalidField(QString* message) const {
    for (auto [field, key] : ruled_) {
        AppSettings scratch;
        std::string why;
        if (!parseSetting(*key, field->text().toStdString(), scratch, &why)) {
            *message = q(why);
            return field;
        }
    }
    // Every ruled field parsed, or the page has none.
    return nullptr;
}

// Each field is parsed into a full copy of s, and only its own key is copied back. A field that
// fails to parse therefore leaves that key in s as it was.
void COptionsPage::storeRuled(AppSettings& s) const {
    for (auto [field, key] : ruled_) {
        AppSettings parsed = s;
        if (parseSetting(*key, field->text().toStdString(), parsed, nullptr))
            copySetting(*key, parsed, s);
    }
}

// ---------------------------------------------------------------------------------------------

CTreePropSheet::CTreePropSheet(const QString& title, Prompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
    setWindowTitle(title);
    auto* outer = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    // addPage adds tree rows and stack widgets in step, so a tree row's index is also the page's
    // index in pages_ and in the stack.
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setFixedWidth(150);
    body->addWidget(tree_);
    auto* right = new QVBoxLayout;
    caption_ = new QLabel(this);
    caption_->setFrameShape(QFrame::StyledPanel);
    caption_->setAutoFillBackground(true);
    caption_->setBackgroundRole(QPalette::Highlight);
    caption_->setForegroundRole(QPalette::HighlightedText);
    QFont f = caption_->font();
    f.setBold(true);
    caption_->setFont(f);
    caption_->setContentsMargins(6, 3, 6, 3);
    right->addWidget(caption_);
    stack_ = new QStackedWidget(this);
    right->addWidget(stack_, 1);
    body->addLayout(right, 1);
    outer->addLayout(body, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK goes through this class's accept, which validates every page; Cancel rejects at once
    // without any checks.
    connect(buttons, &QDialogButtonBox::accepted, this, &CTreePropSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    // The signal fires for the operator's clicks and also for setCurrentItem calls; switching_
    // marks the latter so that moves made by the code are not validated again.
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
                if (switching_ || !item) return;
                const int index = tree_->indexOfTopLevelItem(item);
                // Clicking the page already shown does nothing.
                if (index == current_) return;
                // A page with a bad field keeps the focus.
                if (!validateCurrent()) {
                    // Putting the old row back raises this signal again, and the flag makes that
                    // nested call return at once.
                    switching_ = true;
                    tree_->setCurrentItem(tree_->topLevelItem(current_));
                    switching_ = false;
                    return;
                }
                setCurrentPage(index);
            });
}

// The first page added becomes current, so its caption and contents are shown as soon as one page
// exists.
void CTreePropSheet::addPage(COptionsPage* page) {
    pages_.push_back(page);
    stack_->addWidget(page);
    tree_->addTopLevelItem(new QTreeWidgetItem(QStringList{page->caption()}));
    if (pages_.size() == 1) setCurrentPage(0);
}

COptionsPage* CTreePropSheet::currentPage() const {
    // current_ starts at 0, so while pages exist this is the first page until another one is
    // chosen.
    return pages_.empty() ? nullptr : pages_[static_cast<std::size_t>(current_)];
}

void CTreePropSheet::setCurrentPage(int index) {
    // Out-of-range indexes such as -1 or pages_.size() are ignored and change nothing.
    if (index < 0 || index >= static_cast<int>(pages_.size())) return;
    current_ = index;
    stack_->setCurrentIndex(index);
    caption_->setText(pages_[static_cast<std::size_t>(index)]->caption());
    // The flag is set around setCurrentItem so that the tree's handler does not treat this move as
    // the operator's choice.
    switching_ = true;
    tree_->setCurrentItem(tree_->topLevelItem(index));
    switching_ = false;
}

bool CTreePropSheet::validateCurrent() {
    COptionsPage* page = currentPage();
    if (!page) return true;
    QString message;
    // The message box comes first; then the bad field gets the focus, with its text selected for
    // retyping.
    if (QLineEdit* bad = page->invalidField(&message)) {
        prompts_.message(this, message, "");
        bad->setFocus();
        bad->selectAll();
        return false;
    }
    return true;
}

void CTreePropSheet::accept() {
    // The shown page is checked first, so its error is the one reported when several pages are
    // bad.
    if (!validateCurrent()) return;
    // Pages never shown still hold their loaded values, which may be bad too.
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        QString message;
        if (pages_[i]->invalidField(&message)) {
            // Switches to the first failing page; validateCurrent then checks it again to show its
            // message and focus its field.
            setCurrentPage(static_cast<int>(i));
            validateCurrent();
            return;
        }
    }
    // Reached only when every page's ruled fields parse.
    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------

CGeneralOptions::CGeneralOptions(QWidget* parent) : COptionsPage(parent) {
    auto* form = new QFormLayout(this);
    username = new QLineEdit(this);
    password = maskedEdit(this);
    touchInterval = new QLineEdit(this);
    auto* interval = new QHBoxLayout;
    interval->addWidget(touchInterval);
    interval->addWidget(new QLabel("secs", this));
    form->addRow("Username:", username);
    form->addRow("Password:", password);
    form->addRow("Touch Interval:", interval);
    logServiceHost = new QLineEdit(this);
    logServiceHost->setPlaceholderText("none: no reports are sent");
    logServiceHost->setToolTip(
        "The log service's host[:port], or https://host[:port]; its tch.php receives a report "
        "every report interval.");
    form->addRow("Log Service Host:", logServiceHost);
    logAccount = new QCheckBox("I have a log service account.", this);
    sos = new QCheckBox("Start Logging on Application Start", this);
    moc = new QCheckBox("Minimize with the Close button", this);
    ssd = new QCheckBox("Save Session Data for Next Session", this);
    ssl = new QCheckBox("Snap Server List Columns", this);
    rle = new QCheckBox("List in ZNK LE Directory", this);
    ebm = new QCheckBox("Enable Balloon Messages", this);
    // Each check box gets a full-width row, in this order.
    for (QCheckBox* b : {logAccount, sos, moc, ssd, ssl, rle, ebm}) form->addRow(b);
    listenFormat = new QComboBox(this);
    // The item order is the stored value, because store writes the index: PLS is 0 and RAM is 4.
    // Reordering these items changes what saved numbers mean.
    listenFormat->addItems({"PLS", "M3U", "B4S", "ASX", "RAM"});
    trayDisplay = new QComboBox(this);
    // Indexes 0 to 3 are stored in SysDisp the same way.
    trayDisplay->addItems({"Zarnik Icon", "Status / Alerts", "Server Status", "Listener Graph"});
    form->addRow("Listen Format:", listenFormat);
    form->addRow("System Tray Display:", trayDisplay);
    // Only the text fields are ruled; check boxes and combo boxes are copied directly in load and
    // store.
    ruled(username, "Username");
    ruled(password, "Password");
    ruled(touchInterval, "TouchInterval");
    ruled(logServiceHost, "LogServiceHost");
}

void CGeneralOptions::load(const AppSettings& s) {
    username->setText(q(s.Username));
    password->setText(q(s.Password));
    touchInterval->setText(QString::number(s.TouchInterval));
    logServiceHost->setText(q(s.LogServiceHost));
    logAccount->setChecked(s.LogAccount);
    sos->setChecked(s.Sos);
    moc->setChecked(s.Moc);
    ssd->setChecked(s.Ssd);
    ssl->setChecked(s.Ssl);
    rle->setChecked(s.Rle);
    ebm->setChecked(s.Ebm);
    // Out-of-range stored values fall back to the first item: an SPF of 7 or -1 shows PLS, and a
    // later store writes 0.
    listenFormat->setCurrentIndex(s.SPF >= 0 && s.SPF < 5 ? s.SPF : 0);
    trayDisplay->setCurrentIndex(s.SysDisp >= 0 && s.SysDisp < 4 ? s.SysDisp : 0);
}

void CGeneralOptions::store(AppSettings& s) const {
    // Ruled text fields are stored first, then the widgets that need no parsing.
    storeRuled(s);
    s.LogAccount = logAccount->isChecked();
    s.Sos = sos->isChecked();
    s.Moc = moc->isChecked();
    s.Ssd = ssd->isChecked();
    s.Ssl = ssl->isChecked();
    s.Rle = rle->isChecked();
    s.Ebm = ebm->isChecked();
    s.SPF = listenFormat->currentIndex();
    s.SysDisp = trayDisplay->currentIndex();
}

CFtpOptions::CFtpOptions(Prompts& prompts, QWidget* parent) : COptionsPage(parent) {
    auto* form = new QFormLayout(this);
    user = new QLineEdit(this);
    pass = maskedEdit(this);
    server = new QLineEdit(this);
    port = new QLineEdit(this);
    folder = new QLineEdit(this);
    file = new QLineEdit(this);
    templateFile = new QLineEdit(this);
    browse = new QPushButton("Browse", this);
    form->addRow("FTP Username:", user);
    form->addRow("FTP Password:", pass);
    form->addRow("FTP Server:", server);
    form->addRow("Port:", port);
    form->addRow("Upload Folder:", folder);
    form->addRow("Upload File:", file);
    auto* templ = new QHBoxLayout;
    templ->addWidget(templateFile);
    templ->addWidget(browse);
    form->addRow("Template File:", templ);
    ruled(user, "FtpUser");
    ruled(pass, "FtpPass");
    ruled(server, "FtpServer");
    ruled(port, "FtpPort");
    ruled(folder, "FtpFolder");
    ruled(file, "FtpFile");
    ruled(templateFile, "FtpTemplate");
    // prompts is captured by reference, so the Prompts object must outlive this page.
    connect(browse, &QPushButton::clicked, this, [this, &prompts] {
        const QString path =
            prompts.openFile(this, "Find a Template File", "All Files (*.*)|*.*||");
        // Cancel gives an empty path and leaves the field as it was.
        if (!path.isEmpty()) templateFile->setText(path);
    });
}

void CFtpOptions::load(const AppSettings& s) {
    user->setText(q(s.FtpUser));
    pass->setText(q(s.FtpPass));
    server->setText(q(s.FtpServer));
    port->setText(QString::number(s.FtpPort));
    folder->setText(q(s.FtpFolder));
    file->setText(q(s.FtpFile));
    templateFile->setText(q(s.FtpTemplate));
}

void CFtpOptions::store(AppSettings& s) const {
    // Every FTP field is ruled, so storing is only the ruled copy.
    storeRuled(s);
}

CScriptOptions::CScriptOptions(QWidget* parent) : COptionsPage(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    url = new QLineEdit(this);
    form->addRow("Script URL:", url);
    layout->addLayout(form);
    sendDetail = new QCheckBox("Send server details.", this);
    layout->addWidget(sendDetail);
    ruled(url, "PHPurl");
    auto* check = new QPushButton("Check", this);
    check->setEnabled(false);
    check->hide();
    auto* help = new QLabel(
        "Enter the address of a script of your own that receives Zarnik's reports after "
        "every check of the list. The user name and password sent with each report are "
        "those of the General page. Clear the field to switch the service off.",
        this);
    help->setWordWrap(true);
    layout->addWidget(help);
    layout->addStretch(1);
}

void CScriptOptions::load(const AppSettings& s) {
    url->setText(q(s.PHPurl));
    sendDetail->setChecked(s.SendDetail);
}

void CScriptOptions::store(AppSettings& s) const {
    storeRuled(s);
    s.SendDetail = sendDetail->isChecked();
}

QString webAddressLine(int port, bool* ok) {
    *ok = false;
    if (port == 0) return "(Disabled)";
    char host[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when it is
    // cut short.
    if (gethostname(host, sizeof host - 1) != 0) return "(Socket Error)";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return "(Lookup Error)";
    // The last address of the host's list, as the address a visitor most likely reaches.
    char text[INET_ADDRSTRLEN] = {};
    // Each pass overwrites text, so the last entry's address is the one that remains.
    for (addrinfo* a = found; a; a = a->ai_next) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    }
    // text is a copy, so it stays valid after the list is freed.
    freeaddrinfo(found);
    *ok = true;
    return QString("http://%1:%2/").arg(text).arg(port);
}

CWebOptions::CWebOptions(Prompts& prompts, QWidget* parent)
    : COptionsPage(parent), prompts_(prompts) {
    auto* form = new QFormLayout(this);
    address = new QLabel(this);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    go = new QPushButton("Go", this);
    auto* line = new QHBoxLayout;
    line->addWidget(address, 1);
    line->addWidget(go);
    form->addRow("Address", line);
    port = new QLineEdit(this);
    auto* portLine = new QHBoxLayout;
    portLine->addWidget(port);
    portLine->addWidget(new QLabel("Set to 0 to disable", this));
    form->addRow("Web Port:", portLine);
    maxUsers = new QLineEdit(this);
    form->addRow("Max Users:", maxUsers);
    autoRefresh = new QCheckBox("Auto Refresh Server Index", this);
    form->addRow(autoRefresh);
    auto* auth = new QGroupBox("Authorization Settings", this);
    auto* authForm = new QFormLayout(auth);
    user = new QLineEdit(auth);
    pass = maskedEdit(auth);
    authForm->addRow("Username:", user);
    authForm->addRow("Password:", pass);
    protectAll = new QCheckBox("Protect all pages", auth);
    authForm->addRow(protectAll);
    form->addRow(auth);
    ruled(port, "WebAdminPort");
    ruled(maxUsers, "WebAdminMaxUser");
    ruled(user, "WebAdminUser");
    ruled(pass, "WebAdminPass");
    // Go opens whatever the address line shows; it is enabled only after a successful lookup.
    connect(go, &QPushButton::clicked, this, [this] { prompts_.open(address->text()); });
}

void CWebOptions::load(const AppSettings& s) {
    // Kept apart from the port field, so the address line reflects the port the dialog was opened
    // with and not any unsaved edits.
    openedPort_ = s.WebAdminPort;
    port->setText(QString::number(s.WebAdminPort));
    maxUsers->setText(QString::number(s.WebAdminMaxUser));
    autoRefresh->setChecked(s.WebAdminAutoRefresh);
    user->setText(q(s.WebAdminUser));
    pass->setText(q(s.WebAdminPass));
    protectAll->setChecked(s.WebAdminAuthorizeAll);
}

void CWebOptions::showEvent(QShowEvent* e) {
    COptionsPage::showEvent(e);
    // The host lookups run on the first show only. A dialog whose Web page is never opened does no
    // lookups, and later shows keep the first answer.
    if (addressDone_) return;
    // From the port as it was when the dialog opened.
    addressDone_ = true;
    bool ok = false;
    address->setText(webAddressLine(openedPort_, &ok));
    go->setEnabled(ok);
}

void CWebOptions::store(AppSettings& s) const {
    storeRuled(s);
    // Port, max users and credentials come from the ruled fields; the two check boxes are copied
    // here.
    s.WebAdminAutoRefresh = autoRefresh->isChecked();
    s.WebAdminAuthorizeAll = protectAll->isChecked();
}

CAlertOptions::CAlertOptions(QWidget* parent) : COptionsPage(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    webhookUrl = new QLineEdit(this);
    webhookUrl->setPlaceholderText("none: no alerts are sent");
    form->addRow("Webhook URL:", webhookUrl);
    afterChecks = new QLineEdit(this);
    auto* checks = new QHBoxLayout;
    checks->addWidget(afterChecks);
    checks->addWidget(new QLabel("failed checks in a row", this));
    form->addRow("Offline After:", checks);
    layout->addLayout(form);
    auto* help = new QLabel(
        "Zarnik posts a short JSON message to this address (a Slack or Mattermost incoming "
        "webhook, or a receiver of your own) when a server goes offline or comes back, and "
        "when a service fails or works again. An https address is checked as the servers' "
        "are, with the certificates of TlsCaFile. A single lost check alerts nobody: a server "
        "counts as offline after the number of failed checks set here.",
        this);
    help->setWordWrap(true);
    layout->addWidget(help);
    layout->addStretch(1);
    // AlertAfterChecks is parsed like the others, so a value the parser refuses keeps the dialog
    // open on this page.
    ruled(webhookUrl, "AlertWebhookUrl");
    ruled(afterChecks, "AlertAfterChecks");
}

void CAlertOptions::load(const AppSettings& s) {
    webhookUrl->setText(q(s.AlertWebhookUrl));
    afterChecks->setText(QString::number(s.AlertAfterChecks));
}

void CAlertOptions::store(AppSettings& s) const {
    storeRuled(s);
}

// ---------------------------------------------------------------------------------------------

COptionsSheet::COptionsSheet(const AppSettings& settings, Prompts& prompts, QWidget* parent)
    : CTreePropSheet("Options", prompts, parent), settings_(settings) {
    // The pages are parented to the sheet, so they are destroyed with it.
    general = new CGeneralOptions(this);
    ftp = new CFtpOptions(prompts, this);
    script = new CScriptOptions(this);
    web = new CWebOptions(prompts, this);
    alerts = new CAlertOptions(this);
    // Each page is loaded before it is added, so the first page already holds its values when
    // addPage makes it current. This list also sets the tree order and the order in which edited
    // stores.
    for (COptionsPage* p :
         std::initializer_list<COptionsPage*>{general, ftp, script, web, alerts}) {
        p->load(settings_);
        addPage(p);
    }
    resize(620, 440);
}

AppSettings COptionsSheet::edited() const {
    // Starting from the settings the dialog opened with means keys that no page edits come back
    // unchanged; each page then stores over the copy in tree order.
    AppSettings s = settings_;
    for (COptionsPage* p : pages_) p->store(s);
    return s;
}

}  // namespace zarnik
