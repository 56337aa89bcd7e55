/*
 * Builds the About dialog: a header with the program icon and version, a tab bar, and a read-only
 * monospace text view. Each tab selection loads one of three documents from the compiled-in
 * resources. aboutDocument registers those resources on its first call and returns empty text for
 * an unknown tab or a resource that cannot be opened.
 */
#include "ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "zarnik_version.h"

// Resources of a static library are registered by hand.
static void initAboutResources() {
    Q_INIT_RESOURCE(ui);
}

namespace zarnik {

QString aboutDocument(int tab) {
    // A static local runs the registration once, before any resource is opened, even when several
    // threads call at the same time.
    static const bool registered = (initAboutResources(), true);
    (void)registered;
    static const char* files[] = {":/about/readme.txt", ":/about/hotkeys.txt",
                                  ":/about/changelog.txt"};
    if (tab < 0 || tab > 2) return {};
    QFile f(files[tab]);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Stored with CR LF line ends; shown as they are.
    return QString::fromLatin1(f.readAll()).replace("\r\n", "\n");
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Zarnik");
    setWindowIcon(IconSets::get().program);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(IconSets::get().program.pixmap(32, 32));
    head->addWidget(icon);
    head->addWidget(new QLabel("Zarnik v" ZARNIK_VERSION, this), 1);
    layout->addLayout(head);
    tabs_ = new QTabBar(this);
    tabs_->setDrawBase(true);
    tabs_->addTab("Read Me");
    tabs_->addTab("Hot Keys");
    tabs_->addTab("Change Log");
    layout->addWidget(tabs_);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    text_->setFont(mono);
    layout->addWidget(text_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    connect(tabs_, &QTabBar::currentChanged, this,
            [this](int tab) { text_->setPlainText(aboutDocument(tab)); });
    // The first addTab already made tab 0 current before the connection existed, so setting it
    // again emits nothing. The first document is therefore loaded here by hand.
    tabs_->setCurrentIndex(0);
    text_->setPlainText(aboutDocument(0));
    resize(520, 420);
}

}  // namespace zarnik
