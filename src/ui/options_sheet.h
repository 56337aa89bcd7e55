#pragma once

#include <QDialog>
#include <QWidget>
#include <string_view>
#include <utility>
#include <vector>

#include "model/app_settings.h"
#include "model/setting_keys.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace zarnik {

class Prompts;

// One page of the options: filled from the settings, checked when left, stored on OK.
class COptionsPage : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    virtual QString caption() const = 0;
    virtual void load(const AppSettings& s) = 0;
    virtual void store(AppSettings& s) const = 0;
    // The first field that does not hold what it must: its message, or nothing. Fields are
    // checked by the same rules and messages as `zarnik config`.
    QLineEdit* invalidField(QString* message) const;

  protected:
    // A text field that edits the setting named `key`.
    void ruled(QLineEdit* field, const char* key);
    // The ruled fields' values put into `s` as the settings file would give them back.
    void storeRuled(AppSettings& s) const;

  private:
    std::vector<std::pair<QLineEdit*, const SettingKey*>> ruled_;
};

// A property sheet whose pages are chosen from a tree of their captions on the left, with the
// current page's caption above the page.
class CTreePropSheet : public QDialog {
    Q_OBJECT
  public:
    CTreePropSheet(const QString& title, Prompts& prompts, QWidget* parent = nullptr);
    void addPage(COptionsPage* page);
    COptionsPage* currentPage() const;
    void setCurrentPage(int index);
    QTreeWidget* tree() const { return tree_; }
    QLabel* captionFrame() const { return caption_; }
    // Validates the current page; shows the message and focuses the field when it fails.
    bool validateCurrent();

  public slots:
    void accept() override;

  protected:
    std::vector<COptionsPage*> pages_;

  private:
    Prompts& prompts_;
    QTreeWidget* tree_;
    QLabel* caption_;
    QStackedWidget* stack_;
    int current_ = 0;
    bool switching_ = false;
};

class CGeneralOptions : public COptionsPage {
    Q_OBJECT
  public:
    explicit CGeneralOptions(QWidget* parent = nullptr);
    QString caption() const override { return "General"; }
    void load(const AppSettings& s) override;
    void store(AppSettings& s) const override;

    QLineEdit *username, *password, *touchInterval, *logServiceHost;
    QCheckBox *logAccount, *sos, *moc, *ssd, *ssl, *rle, *ebm;
    QComboBox *listenFormat, *trayDisplay;
};

class CFtpOptions : public COptionsPage {
    Q_OBJECT
  public:
    CFtpOptions(Prompts& prompts, QWidget* parent = nullptr);
    QString caption() const override { return "FTP Service"; }
    void load(const AppSettings& s) override;
    void store(AppSettings& s) const override;

    QLineEdit *user, *pass, *server, *port, *folder, *file, *templateFile;
    QPushButton* browse;
};

class CScriptOptions : public COptionsPage {
    Q_OBJECT
  public:
    explicit CScriptOptions(QWidget* parent = nullptr);
    QString caption() const override { return "Script Service"; }
    void load(const AppSettings& s) override;
    void store(AppSettings& s) const override;

    QLineEdit* url;
    QCheckBox* sendDetail;
};

class CWebOptions : public COptionsPage {
    Q_OBJECT
  public:
    CWebOptions(Prompts& prompts, QWidget* parent = nullptr);
    QString caption() const override { return "Web Service"; }
    void load(const AppSettings& s) override;
    void store(AppSettings& s) const override;

    QLabel* address;
    QPushButton* go;
    QLineEdit *port, *maxUsers, *user, *pass;
    QCheckBox *autoRefresh, *protectAll;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    Prompts& prompts_;
    int openedPort_ = 0;
    bool addressDone_ = false;
};

// Where alerts go when a server goes offline or comes back and when a service fails or works
// again, and how many failed checks in a row make a server offline for them.
class CAlertOptions : public COptionsPage {
    Q_OBJECT
  public:
    explicit CAlertOptions(QWidget* parent = nullptr);
    QString caption() const override { return "Alerts"; }
    void load(const AppSettings& s) override;
    void store(AppSettings& s) const override;

    QLineEdit *webhookUrl, *afterChecks;
};

// "http://%s:%d/" for the machine's own host and `port`, "(Disabled)" for port 0, or the
// failure's text; `ok` tells whether "Go" may open it.
QString webAddressLine(int port, bool* ok);

// The "Options" dialog over copies of the settings; only OK hands them back.
class COptionsSheet : public CTreePropSheet {
    Q_OBJECT
  public:
    COptionsSheet(const AppSettings& settings, Prompts& prompts, QWidget* parent = nullptr);
    // The settings with the pages' fields taken over (after OK).
    AppSettings edited() const;

    CGeneralOptions* general;
    CFtpOptions* ftp;
    CScriptOptions* script;
    CWebOptions* web;
    CAlertOptions* alerts;

  private:
    AppSettings settings_;
};

}  // namespace zarnik
