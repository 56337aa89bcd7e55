#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "model/server_list.h"
#include "model/station_snapshot.h"

namespace zarnik {

class Station;

// The server list as a table, read from the station's published snapshot: the table holds one
// snapshot between refreshes and paints only the rows on screen from it.
class ServerTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr const char* kRowsMime = "application/x-zarnik-rows";

    explicit ServerTableModel(Station& station, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;

    // The list's rows were added, removed or moved: the whole table is read again.
    void reload();
    // Cells changed (probes, edits): the visible rows are read again from the newest snapshot.
    void refreshCells();
    // A row as the table shows it; empty past the end.
    RowView rowView(int row) const;
    const SnapshotPtr& snapshot() const { return snap_; }

  signals:
    // The operator edited an address in place (the station decides).
    void addressEdited(int row, const QString& text);
    void defaultTicked(int row);
    void rowsDropped(const std::vector<int>& rows, int drop);
    void filesDropped(const QStringList& paths);

  private:
    Station& station_;
    SnapshotPtr snap_;
    int rows_ = 0;
};

}  // namespace zarnik
