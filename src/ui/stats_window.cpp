/*
 * Builds the Current Stats dialog, a two-column list that pairs the fixed labels of kStatsLabels
 * with the texts from currentStatsTexts. While the dialog is shown, a 100 ms timer calls
 * refreshNow. refreshNow formats the station's fresh snapshot and writes only the cells whose text
 * differs, counting each write in writes_. Hiding the dialog stops the timer. The dialog's size is
 * worked out once, at construction, from the font.
 */
#include "ui/stats_window.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "monitor/station.h"
#include "ui/stats_format.h"

namespace zarnik {

// Row order must match the indexes that currentStatsTexts fills; row 8 is a divider.
const std::array<const char*, 13> kStatsLabels = {"Time Online:",
                                                  "Current Bandwidth Usage:",
                                                  "Total Bandwidth Usage:",
                                                  "Server Consumption:",
                                                  "Average Listeners:",
                                                  "Current Listeners:",
                                                  "Total Time Spent Listening:",
                                                  "Total Touches:",
                                                  "------   Services   ------",
                                                  "Log Service:",
                                                  "Script Service:",
                                                  "FTP Service:",
                                                  "Web Service:"};

std::array<std::string, 13> currentStatsTexts(const StationSnapshot& snap) {
    const ListTotals& t = snap.totals;
    char buf[64];
    std::array<std::string, 13> v;
    v[0] = durationText(t.timeOnline);
    v[1] = bitRateText(t.currentBandwidth);
    v[2] = transferText(t.totalTransferredD);
    const double p = snap.sums.percent;
    // A non-finite percentage shows as "0.0%".
    std::snprintf(buf, sizeof buf, "%.1f%%", std::isfinite(p) ? p : 0.0);
    v[3] = buf;
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(t.averageListeners));
    v[4] = buf;
    // Shown as listeners over capacity, e.g. "12/100".
    v[5] = std::to_string(snap.sums.listeners) + "/" + std::to_string(snap.sums.capacity);
    v[6] = durationText(t.listenerSeconds);
    v[7] = std::to_string(t.touchCount);
    // The snapshot keeps them as web, script, log service, FTP.
    v[9] = snap.serviceWords[2];
    v[10] = snap.serviceWords[1];
    v[11] = snap.serviceWords[3];
    v[12] = snap.serviceWords[0];
    return v;
}

QTableWidget* makeStatsList(QWidget* parent, int rows) {
    auto* list = new QTableWidget(rows, 2, parent);
    list->horizontalHeader()->hide();
    list->verticalHeader()->hide();
    list->setShowGrid(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The list is read-only; the refresh alone writes its values.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->setDefaultSectionSize(18);
    list->setStyleSheet("QTableWidget { background-color: rgb(0,40,40); color: rgb(0,153,153); }");
    return list;
}

CurrentStatsWindow::CurrentStatsWindow(Station& station, QWidget* parent)
    : QDialog(parent), station_(station) {
    setWindowTitle("Current Stats");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = makeStatsList(this, static_cast<int>(kStatsLabels.size()));
    for (int r = 0; r < static_cast<int>(kStatsLabels.size()); ++r) {
        list_->setItem(r, 0, new QTableWidgetItem(kStatsLabels[static_cast<std::size_t>(r)]));
        // Every value cell gets an item, so refreshNow can use item(r, 1) directly.
        list_->setItem(r, 1, new QTableWidgetItem);
    }
    // Sized so that every label and the widest values show whole in the font in use; the
    // window is never smaller than its first 400 x 242 pixels.
    const QFontMetrics fm(list_->font());
    const int padding = 14;
    int labels = 0;
    for (const char* label : kStatsLabels) labels = std::max(labels, fm.horizontalAdvance(label));
    int values = 0;
    // Sample values for the widest texts each value row is expected to show.
    for (const char* sample :
         {"49710 days 06:28:15", "999.99 Gbps/999.99 MBps", "999.99 Tb/999.99 GB", "Not Running"})
        values = std::max(values, fm.horizontalAdvance(sample));
    // Rows are at least 18 px, or the font height plus 4 if that is taller.
    const int rowHeight = std::max(18, fm.height() + 4);
    list_->verticalHeader()->setDefaultSectionSize(rowHeight);
    // The label column is never narrower than 140 px.
    list_->setColumnWidth(0, std::max(140, labels + padding));
    list_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(list_);
    const int frame = 2 * list_->frameWidth();
    // Width is the label column plus the widest value, padding and frame, at least 400. Height is
    // 13 rows plus frame and 4, at least 13 * 18 + 8 = 242.
    resize(std::max(400, std::max(140, labels + padding) + values + padding + frame),
           std::max(13 * 18 + 8, 13 * rowHeight + frame + 4));
    // The timer is only configured here; showEvent starts it.
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &CurrentStatsWindow::refreshNow);
}

void CurrentStatsWindow::refreshNow() {
    const auto texts = currentStatsTexts(*station_.freshSnapshot());
    for (int r = 0; r < static_cast<int>(texts.size()); ++r) {
        QTableWidgetItem* item = list_->item(r, 1);
        const QString text = QString::fromStdString(texts[static_cast<std::size_t>(r)]);
        // Unchanged cells are left alone; only real writes increase writes_.
        if (item->text() != text) {
            item->setText(text);
            ++writes_;
        }
    }
}

void CurrentStatsWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Refreshing at once fills the cells before the first 100 ms tick.
    refreshNow();
    timer_.start();
}

void CurrentStatsWindow::hideEvent(QHideEvent* e) {
    // The timer stops before the base handler, so no refresh runs while the dialog is hidden.
    timer_.stop();
    QDialog::hideEvent(e);
}

void CurrentStatsWindow::resizeEvent(QResizeEvent* e) {
    // The value column takes the rest of the width.
    QDialog::resizeEvent(e);
}

}  // namespace zarnik
