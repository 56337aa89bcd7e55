#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>

#include "ui/prompts.h"

namespace zarnik {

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

}  // namespace zarnik
