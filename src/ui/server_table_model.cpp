/*
 * Presents the station's server list to a Qt view from one snapshot that is held between
 * refreshes; every cell, check box and icon is read from it, and its row count is cached in rows_.
 * Edits, ticks and drops are not applied here: setData and dropMimeData only emit signals and
 * return false, so the station changes the list itself. Afterwards reload, when the row count
 * changed, or refreshCells, when it did not, swaps in a newer snapshot. Dragged rows travel as
 * space-separated row numbers under kRowsMime, and dropped local files arrive as paths.
 */
#include "ui/server_table_model.h"

#include <QMimeData>
#include <QUrl>

#include "monitor/station.h"
#include "ui/icons.h"

namespace zarnik {

namespace {

// Header texts in column order; headerData indexes this array for every section below
// kColumnCount.
const char* kHeaders[] = {"Server", "Description", "Song", "Status", "Listeners", "Bitrate"};

}  // namespace

ServerTableModel::ServerTableModel(Station& station, QObject* parent)
    : QAbstractTableModel(parent), station_(station), snap_(station.snapshot()) {
    // rows_ mirrors the snapshot's server count; reload and refreshCells keep the two in step.
    rows_ = static_cast<int>(snap_->servers.size());
}

int ServerTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table has no children, so any valid parent has zero rows.
    return parent.isValid() ? 0 : rows_;
}

int ServerTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kColumnCount);
}

QVariant ServerTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int column = index.column();
    const auto r = static_cast<std::size_t>(index.row());
    if (r >= snap_->servers.size()) return {};
    // Display, edit and tool tip share the cell text, so the in-place editor starts from the shown
    // address.
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
        return QString::fromStdString(snap_->cells[r][static_cast<std::size_t>(column)]);
    // Only the first column carries a check box and an icon.
    if (column != 0) return {};
    if (role == Qt::CheckStateRole)
        return snap_->defaultServer == index.row() ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::DecorationRole) {
        // A row not yet probed shows the first image, as a new row does.
        return IconSets::get().rows[static_cast<std::size_t>(
            std::clamp(snap_->icons[r], 0, IconSets::kRowIcons - 1))];
    }
    return {};
}

QVariant ServerTableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Horizontal && section >= 0 && section < static_cast<int>(kColumnCount))
        return QString(kHeaders[section]);
    if (o == Qt::Vertical) return section;
    return {};
}

Qt::ItemFlags ServerTableModel::flags(const QModelIndex& index) const {
    // The invalid index is the space outside any row; accepting drops there lets rows be dropped
    // below the last one.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f =
        Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // Only the address column can be ticked or edited.
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
    return f;
}

bool ServerTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0) return false;
    if (role == Qt::CheckStateRole) {
        // Only ticking counts: clearing the default row's box is undone.
        if (value.toInt() == Qt::Checked) emit defaultTicked(index.row());
        // Every box in column 0 is repainted from the snapshot, so a cleared default box shows as
        // ticked again. Returning false means nothing was stored here.
        emit dataChanged(this->index(0, 0), this->index(std::max(0, rows_ - 1), 0),
                         {Qt::CheckStateRole});
        return false;
    }
    if (role == Qt::EditRole) {
        // The station decides; the cell shows what the list holds afterwards.
        const QString text = value.toString();
        // Blank or whitespace-only text is dropped without a signal.
        if (!text.trimmed().isEmpty()) emit addressEdited(index.row(), text);
        return false;
    }
    return false;
}

QStringList ServerTableModel::mimeTypes() const {
    return {kRowsMime, "text/uri-list"};
}

QMimeData* ServerTableModel::mimeData(const QModelIndexList& indexes) const {
    // A whole-row selection yields one index per column, so rows are sorted and made unique. For
    // example, indexes on rows 3, 1 and 3 give the text "1 3".
    std::vector<int> rows;
    for (const QModelIndex& i : indexes)
        if (i.isValid()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QByteArray bytes;
    for (int r : rows) bytes += QByteArray::number(r) + ' ';
    auto* data = new QMimeData;
    data->setData(kRowsMime, bytes.trimmed());
    return data;
}

bool ServerTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                       const QModelIndex&) const {
    // Only the own row format or URLs are accepted.
    return data->hasFormat(kRowsMime) || data->hasUrls();
}

bool ServerTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                    const QModelIndex& parent) {
    // An ignored drop counts as handled with nothing done.
    if (action == Qt::IgnoreAction) return true;
    if (data->hasFormat(kRowsMime)) {
        std::vector<int> rows;
        for (const QByteArray& part : data->data(kRowsMime).split(' ')) {
            bool ok = false;
            const int r = part.toInt(&ok);
            // Parts that are not numbers are skipped.
            if (ok) rows.push_back(r);
        }
        // Dropped on a row: that row; between rows: the row below; below the last: the end.
        const int drop = parent.isValid() ? parent.row() : row < 0 ? rows_ : row;
        if (!rows.empty()) emit rowsDropped(rows, drop);
        // The rows were moved by the station: nothing for the view to remove.
        return false;
    }
    if (data->hasUrls()) {
        QStringList paths;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
        if (!paths.isEmpty()) emit filesDropped(paths);
        return false;
    }
    return false;
}

Qt::DropActions ServerTableModel::supportedDropActions() const {
    return Qt::MoveAction | Qt::CopyAction;
}

void ServerTableModel::reload() {
    // The reset brackets the swap so that views drop their old indexes and selection.
    beginResetModel();
    snap_ = station_.snapshot();
    rows_ = static_cast<int>(snap_->servers.size());
    endResetModel();
}

void ServerTableModel::refreshCells() {
    SnapshotPtr next = station_.snapshot();
    // A different row count needs a full reset. With the same count, only a dataChanged over all
    // cells is emitted.
    if (next->servers.size() != snap_->servers.size()) {
        reload();
        return;
    }
    snap_ = std::move(next);
    // With no rows nothing is emitted, since index(-1, ...) would be invalid.
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
}

RowView ServerTableModel::rowView(int row) const {
    RowView v;
    const auto r = static_cast<std::size_t>(row);
    // A negative row or one past the end returns a default RowView.
    if (row < 0 || r >= snap_->servers.size()) return v;
    v.cells = snap_->cells[r];
    v.icon = snap_->icons[r];
    v.entry = snap_->servers[r];
    return v;
}

}  // namespace zarnik
