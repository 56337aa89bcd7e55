/*
 * Shows the credentials prompt and queues the probes that wait on it, so that only one prompt is
 * open at a time. ask appends a request and opens a dialog when none is open. When that dialog
 * closes, its answer finishes every queued request for the same address, and next opens the
 * following one. cancelAll finishes all waiting requests with no answer.
 */
#include "ui/credentials_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/desktop_view.h"

namespace zarnik {

CredentialsDialog::CredentialsDialog(QWidget* parent, const CredentialsAnswer& preset,
                                     const QString& address)
    : QDialog(parent) {
    setWindowTitle("Server Authentication");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("This Server Requires Authentication\nfor stats access.", this));
    // Escaped so the address is shown as literal text even if a label would read it as rich text.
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

void CredentialQueue::ask(const std::shared_ptr<CredentialRequest>& request) {
    queue_.push_back(request);
    // While a dialog is open, later requests wait; any for the same address are answered together
    // with it.
    if (!open_) next();
}

void CredentialQueue::next() {
    if (queue_.empty()) {
        open_ = false;
        return;
    }
    open_ = true;
    auto req = queue_.front();
    // An empty preset leaves both fields blank and saving unchecked.
    auto* dialog = new CredentialsDialog(parent_, {}, QString::fromStdString(req->address));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With parent_ as the context, the connection ends if parent_ is destroyed.
    QObject::connect(dialog, &QDialog::finished, parent_, [this, dialog, req](int result) {
        std::optional<Credentials> answer;
        // Any result other than Accepted leaves the answer empty, which the probes take as a
        // refusal.
        if (result == QDialog::Accepted) {
            const CredentialsAnswer a = dialog->answer();
            answer = Credentials{a.user.toStdString(), a.password.toStdString(), a.keep};
        }
        // Every probe waiting on the same server takes the same answer.
        std::erase_if(queue_, [&](const std::shared_ptr<CredentialRequest>& r) {
            if (r->address != req->address) return false;
            r->finish(answer);
            return true;
        });
        // Called after the erase, so the request just answered is gone; an empty queue clears
        // open_.
        next();
    });
    dialog->open();
}

void CredentialQueue::cancelAll() {
    for (auto& r : queue_) r->finish(std::nullopt);
    queue_.clear();
}

}  // namespace zarnik
