#pragma once

#include <array>
#include <vector>

class QTableView;

namespace zarnik {

class ServerTableModel;

// The server list's widget: its look, selection by whole rows, and column widths.

// Rows selected whole, editing on F2 or a second click, rows and files dropped, white on dark.
void setUpServerTable(QTableView* table);

// The selected rows, ascending.
std::vector<int> selectedRows(const QTableView* table);
// The current row when it is selected, else the first selected row; -1 when none is.
int selectionMark(const QTableView* table);
// Selects these rows (others cleared); the first becomes current and is scrolled to.
void selectRows(QTableView* table, const ServerTableModel* model, const std::vector<int>& rows);
// Reloads the model; the selection and the current row follow their rows by id. True when a
// selection was carried over.
bool reloadKeepingSelection(QTableView* table, ServerTableModel* model);

// A negative width leaves its column as it is.
void setColumnWidths(QTableView* table, const std::vector<int>& widths);
// Widths of "Status", "Listeners" and "Bitrate" that show their headers and their usual
// values ("Checking...", "9999/9999", "320 kbps") whole in the font in use.
std::array<int, 3> fittedWidths(const QTableView* table);
// Snaps the first three columns to the list's width and gives the last three their fitted
// widths.
void snapColumns(QTableView* table);

}  // namespace zarnik
