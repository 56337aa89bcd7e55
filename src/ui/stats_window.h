#pragma once

#include <QDialog>
#include <QTimer>
#include <array>
#include <string>

class QTableWidget;

#include "model/station_snapshot.h"

namespace zarnik {

class Station;

// The thirteen texts of the Current Stats window, in row order.
std::array<std::string, 13> currentStatsTexts(const StationSnapshot& snap);
extern const std::array<const char*, 13> kStatsLabels;

// Current Stats: the running totals and the four service words, refreshed every 100 ms; a row is
// written only when its text changed, so the list does not flicker. Closing hides it.
class CurrentStatsWindow : public QDialog {
    Q_OBJECT
  public:
    CurrentStatsWindow(Station& station, QWidget* parent = nullptr);
    void refreshNow();
    QTableWidget* list() const { return list_; }
    // How many cells were written since the window was made (the refresh writes only changes).
    int cellWrites() const { return writes_; }

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    Station& station_;
    QTableWidget* list_;
    QTimer timer_;
    int writes_ = 0;
};

// The dark two-column list both statistics windows use.
QTableWidget* makeStatsList(QWidget* parent, int rows);

}  // namespace zarnik
