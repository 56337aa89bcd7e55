/*
 * Sets up the QTableView that shows ServerTableModel and offers helpers for its row selection and
 * column widths. Selection is handled as whole rows. reloadKeepingSelection records the selected
 * rows and the current row as snapshot ids before the model reloads, then reselects whichever rows
 * hold those ids afterwards, going through selectRows. For column widths, fittedWidths sizes the
 * last three columns from the font, and snapColumns passes the remaining width to snappedWidths
 * for the first three and applies all six through setColumnWidths.
 */
#include "ui/server_table_view.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <QTableView>
#include <algorithm>
#include <unordered_map>

#include "model/server_list.h"
#include "ui/list_rules.h"
#include "ui/server_table_model.h"

namespace zarnik {

void setUpServerTable(QTableView* table) {
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A single click only selects; the editor opens on the edit key or on a click into an already
    // selected row.
    table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    table->setShowGrid(true);
    // Sorting stays off because row order is the list's own order, which drag moves change.
    table->setSortingEnabled(false);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(20);
    // Users may reorder columns by dragging their headers.
    table->horizontalHeader()->setSectionsMovable(true);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setStretchLastSection(false);
    table->setDragEnabled(true);
    table->setAcceptDrops(true);
    table->setDropIndicatorShown(true);
    table->setDragDropMode(QAbstractItemView::DragDrop);
    // Move is the default drop, matching the model's supportedDropActions.
    table->setDefaultDropAction(Qt::MoveAction);
    // Right clicks emit customContextMenuRequested for the owner to handle instead of showing a
    // built-in menu.
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    // White text on RGB(0, 40, 40); through the palette, so that the style still draws visible
    // check boxes on the dark rows.
    QPalette pal = table->palette();
    // Only the Active and Inactive groups are set; Disabled keeps the style's colours.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Base, QColor(0, 40, 40));
        pal.setColor(group, QPalette::AlternateBase, QColor(0, 40, 40));
        pal.setColor(group, QPalette::Text, Qt::white);
        // The selection stays visible while the list has no focus.
        pal.setColor(group, QPalette::Highlight, QColor(0, 110, 140));
        pal.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    table->setPalette(pal);
    // The grid colour is set through a style sheet, which the palette does not cover.
    table->setStyleSheet("QTableView { gridline-color: rgb(0,90,90); }");
}

std::vector<int> selectedRows(const QTableView* table) {
    std::vector<int> rows;
    // selectedRows gives one index per fully selected row.
    for (const QModelIndex& i : table->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

int selectionMark(const QTableView* table) {
    const QModelIndex i = table->selectionModel()->currentIndex();
    // Example: if the current row 5 is selected, the result is 5; if it is not and rows 2 and 7
    // are selected, the result is 2.
    if (i.isValid() && table->selectionModel()->isRowSelected(i.row(), {})) return i.row();
    const auto rows = selectedRows(table);
    return rows.empty() ? -1 : rows.front();
}

void selectRows(QTableView* table, const ServerTableModel* model, const std::vector<int>& rows) {
    QItemSelection selection;
    // Out-of-range rows are skipped; each accepted row is selected across all columns.
    for (int r : rows)
        if (r >= 0 && r < model->rowCount())
            selection.select(model->index(r, 0), model->index(r, model->columnCount() - 1));
    // ClearAndSelect with an empty list simply clears the selection.
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.empty() && rows.front() >= 0 && rows.front() < model->rowCount()) {
        // NoUpdate moves the current index without touching the selection. Note that it uses the
        // first row passed, not the smallest.
        table->selectionModel()->setCurrentIndex(model->index(rows.front(), 0),
                                                 QItemSelectionModel::NoUpdate);
        table->scrollTo(model->index(rows.front(), 0));
    }
}

bool reloadKeepingSelection(QTableView* table, ServerTableModel* model) {
    // Rows are matched by id so that the selection follows its rows through any change.
    const SnapshotPtr before = model->snapshot();
    // Id 0 means no row: rows out of range map to it, and ids of 0 are never recorded.
    auto idOf = [&](int r) {
        return r >= 0 && static_cast<std::size_t>(r) < before->ids.size()
                   ? before->ids[static_cast<std::size_t>(r)]
                   : 0;
    };
    std::vector<std::uint64_t> selected;
    for (int r : selectedRows(table))
        if (const auto id = idOf(r)) selected.push_back(id);
    // Both the selection and the current row are captured before reload, because the model reset
    // discards the selection.
    const std::uint64_t current = idOf(selectionMark(table));
    model->reload();
    // With nothing recorded there is nothing to restore, and the reset has already cleared the
    // view.
    if (selected.empty() && !current) return false;
    const SnapshotPtr now = model->snapshot();
    std::unordered_map<std::uint64_t, int> at;
    at.reserve(now->ids.size());
    // Maps each new id to its row; if ids repeat, emplace keeps the first occurrence.
    for (std::size_t i = 0; i < now->ids.size(); ++i) at.emplace(now->ids[i], static_cast<int>(i));
    std::vector<int> again;
    for (const auto id : selected)
        if (auto it = at.find(id); it != at.end()) again.push_back(it->second);
    selectRows(table, model, again);
    // selectRows made the first reselected row current; the remembered current row takes over when
    // its id is still present.
    if (current) {
        if (auto it = at.find(current); it != at.end())
            table->selectionModel()->setCurrentIndex(model->index(it->second, 0),
                                                     QItemSelectionModel::NoUpdate);
    }
    // True whenever anything was recorded before the reload, even if none of the ids remain.
    return true;
}

void setColumnWidths(QTableView* table, const std::vector<int>& widths) {
    // Widths beyond kColumnCount are ignored, and columns past the end of the vector keep their
    // width.
    for (std::size_t c = 0; c < widths.size() && c < kColumnCount; ++c)
        if (widths[c] >= 0) table->setColumnWidth(static_cast<int>(c), widths[c]);
}

std::array<int, 3> fittedWidths(const QTableView* table) {
    // The narrowest widths the list was first drawn with, widened to what the font needs.
    constexpr int kLeast[] = {64, 54, 56};
    const char* kSamples[] = {"Checking...", "9999/9999", "320 kbps"};
    const QFontMetrics fm(table->font());
    // Padding is both focus-frame margins plus 8 pixels.
    const int padding =
        2 * table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 8;
    std::array<int, 3> out{};
    for (int i = 0; i < 3; ++i) {
        const int column = 3 + i;
        // Each width is the largest of three values. Example: a floor of 64, a header hint of 70
        // and a sample of 60 plus 12 padding give 72.
        out[static_cast<std::size_t>(i)] =
            std::max({kLeast[i], table->horizontalHeader()->sectionSizeHint(column),
                      fm.horizontalAdvance(kSamples[i]) + padding});
    }
    return out;
}

void snapColumns(QTableView* table) {
    const auto fixed = fittedWidths(table);
    // "Song" keeps room for its header.
    const int song = table->horizontalHeader()->sectionSizeHint(2);
    // "Server" takes what a long address needs beside the check box and the icon.
    const int server = QFontMetrics(table->font()).horizontalAdvance("stream.example.net:8000") +
                       table->iconSize().width() + 64;
    // snappedWidths receives the viewport width, the total of the fixed columns and the least
    // widths for Song and Server; its three results become columns 0 to 2.
    const auto w =
        snappedWidths(table->viewport()->width(), fixed[0] + fixed[1] + fixed[2], song, server);
    setColumnWidths(table, {w[0], w[1], w[2], fixed[0], fixed[1], fixed[2]});
}

}  // namespace zarnik
