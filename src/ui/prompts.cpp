/*
 * Gives the widget-backed answers to the Prompts interface: message boxes, a small server-address
 * dialog, file choosers, the credentials dialog, and handing targets to the desktop. Each modal
 * method blocks until the operator answers; on Cancel it returns nothing, an empty value or false.
 * File filters arrive in the pipe-separated form, and qtFilter turns them into Qt's form before
 * any file dialog sees them.
 */
#include "ui/prompts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QVBoxLayout>

#include "ui/credentials_dialog.h"

namespace zarnik {

namespace {

// "A|*.a|B|*.b||" as Qt's "A (*.a);;B (*.b)".
QString qtFilter(const QString& filter) {
    // Empty parts are skipped, so the trailing "||" adds nothing. For example,
    // "Text|*.txt;*.log||" becomes ["Text", "*.txt;*.log"].
    QStringList parts = filter.split('|', Qt::SkipEmptyParts);
    QStringList out;
    // Parts are taken as name/pattern pairs; an odd last part with no pattern is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        QString name = parts[i];
        // A name that already lists its patterns, such as "All Files (*.*)", is kept as it is;
        // "Text" becomes "Text (*.txt *.log)".
        if (!name.contains('(')) name += " (" + patterns + ")";
        out << name;
    }
    return out.join(";;");
}

}  // namespace

void Prompts::message(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox::information(parent, caption.isEmpty() ? kProgramCaption : caption, text);
}

bool Prompts::question(QWidget* parent, const QString& text, const QString& caption) {
    // Unlike message, this method uses the caption as given, even when it is empty.
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<QString> Prompts::address(QWidget* parent, const QString& title,
                                        const QString& preset) {
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    // The field is parented to the dialog, so it is still alive when its text is read after exec
    // returns.
    auto* field = new QLineEdit(preset, &dialog);
    field->selectAll();
    form->addRow("Server Url:", field);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(320, dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return field->text();
}

QStringList Prompts::openFiles(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, {}, qtFilter(filter));
}

QString Prompts::openFile(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, {}, qtFilter(filter));
}

QString Prompts::saveFile(QWidget* parent, const QString& title, const QString& filter) {
    // The file dialog asks before overwriting.
    return QFileDialog::getSaveFileName(parent, title, {}, qtFilter(filter));
}

std::optional<CredentialsAnswer> Prompts::credentials(QWidget* parent,
                                                      const CredentialsAnswer& preset) {
    CredentialsDialog dialog(parent, preset);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.answer();
}

void Prompts::open(const QString& target) {
    // Detached, so the window does not wait for the handler to start or finish.
    QProcess::startDetached("xdg-open", {target});
}

}  // namespace zarnik
