#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "model/session_file.h"

class QWidget;

namespace zarnik {

// The "Server Authentication" dialog's answer.
struct CredentialsAnswer {
    QString user;
    QString password;
    bool keep = false;  // "Save Authorization for this server."
};

// Every modal question and outside action of the window, so that tests can answer them.
class Prompts {
  public:
    virtual ~Prompts() = default;
    // An OK box; an empty caption gives the program's name.
    virtual void message(QWidget* parent, const QString& text, const QString& caption);
    virtual bool question(QWidget* parent, const QString& text, const QString& caption);
    // The "Add Server"/"Edit Server" dialog; nothing on Cancel.
    virtual std::optional<QString> address(QWidget* parent, const QString& title,
                                           const QString& preset);
    virtual QStringList openFiles(QWidget* parent, const QString& title, const QString& filter);
    virtual QString openFile(QWidget* parent, const QString& title, const QString& filter);
    virtual QString saveFile(QWidget* parent, const QString& title, const QString& filter);
    virtual std::optional<CredentialsAnswer> credentials(QWidget* parent,
                                                         const CredentialsAnswer& preset);
    // Hands a web address or a file to the desktop's default handler.
    virtual void open(const QString& target);
};

}  // namespace zarnik
