#pragma once

#include <QDialog>
#include <array>
#include <string>

class QTableWidget;

namespace zarnik {

// What Server Details shows for a row: "IP:", "Hostname:", "Type:", "True Location:".
struct ServerDetails {
    std::string ip;
    std::string hostname;
    std::string type;
    std::string trueLocation;
};
// The host is the part before the first ":" of the true location, or of the address when the
// true location is empty. A name that resolves is replaced by its first IPv4 address; a dotted
// address is looked up backwards ("No Hostname found" when that fails).
ServerDetails lookUpServerDetails(const std::string& address, const std::string& serverType,
                                  const std::string& trueLocation);

// "Server Details": the lookups of one row, with an "OK" and a disabled "Administrate" button.
class ServerDetailsDialog : public QDialog {
    Q_OBJECT
  public:
    ServerDetailsDialog(QWidget* parent, const std::string& address, const std::string& serverType,
                        const std::string& trueLocation);
    QTableWidget* list() const { return list_; }
    bool lookupsDone() const { return looked_; }

  signals:
    void lookedUp();

  private:
    QTableWidget* list_;
    bool looked_ = false;
};

}  // namespace zarnik
