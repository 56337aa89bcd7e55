#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <memory>
#include <vector>

#include "ui/prompts.h"

namespace zarnik {

struct CredentialRequest;

// "Server Authentication": user name, masked password and the keep box.
class CredentialsDialog : public QDialog {
    Q_OBJECT
  public:
    CredentialsDialog(QWidget* parent, const CredentialsAnswer& preset,
                      const QString& address = {});
    CredentialsAnswer answer() const;

  private:
    QLineEdit* user_;
    QLineEdit* password_;
    QCheckBox* keep_;
};

// Probes' questions for credentials, one dialog at a time on the GUI thread; every probe waiting
// on the same server takes the same answer.
class CredentialQueue {
  public:
    explicit CredentialQueue(QWidget* parent) : parent_(parent) {}
    void ask(const std::shared_ptr<CredentialRequest>& request);
    // Answers every waiting question with "none".
    void cancelAll();

  private:
    // Opens the dialog for the first waiting question, if any.
    void next();

    QWidget* parent_;
    std::vector<std::shared_ptr<CredentialRequest>> queue_;
    bool open_ = false;
};

}  // namespace zarnik
