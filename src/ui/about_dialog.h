#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QTabBar;

namespace zarnik {

// The three built-in documents by tab: 0 the read-me, 1 the hot keys, 2 the change log.
QString aboutDocument(int tab);

// "About Zarnik": the version line and the read-me, hot-key list and change log in tabs.
class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent = nullptr);
    QTabBar* tabs() const { return tabs_; }
    QPlainTextEdit* text() const { return text_; }

  private:
    QTabBar* tabs_;
    QPlainTextEdit* text_;
};

}  // namespace zarnik
