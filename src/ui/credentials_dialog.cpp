#include "ui/credentials_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zarnik {

CredentialsDialog::CredentialsDialog(QWidget* parent, const CredentialsAnswer& preset,
                                     const QString& address)
    : QDialog(parent) {
    setWindowTitle("Server Authentication");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("This Server Requires Authentication\nfor stats access.", this));
    if (!address.isEmpty()) layout->addWidget(new QLabel(address.toHtmlEscaped(), this));
    auto* form = new QFormLayout;
    user_ = new QLineEdit(preset.user, this);
    password_ = new QLineEdit(preset.password, this);
    password_->setEchoMode(QLineEdit::Password);
    form->addRow("Username:", user_);
    form->addRow("Password:", password_);
    layout->addLayout(form);
    keep_ = new QCheckBox("Save Authorization for this server.", this);
    keep_->setChecked(preset.keep);
    layout->addWidget(keep_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

CredentialsAnswer CredentialsDialog::answer() const {
    return {user_->text(), password_->text(), keep_->isChecked()};
}

}  // namespace zarnik
