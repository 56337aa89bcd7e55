#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

namespace zarnik {

class Station;

// The server list as a table: reads the station's rows on demand (a row at a time under its
// guard), so a list of 10000 rows costs only the rows on screen.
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
    // Cells changed (probes, edits): the visible rows are read again.
    void refreshCells();

  signals:
    // The operator edited an address in place (the station decides).
    void addressEdited(int row, const QString& text);
    void defaultTicked(int row);
    void rowsDropped(const std::vector<int>& rows, int drop);
    void filesDropped(const QStringList& paths);

  private:
    Station& station_;
    int rows_ = 0;
};

}  // namespace zarnik
