#pragma once
// The mailing history: past mailings with their counts, newest first; the clients of the
// selected one below; exports of it as CSV and of the whole record as JSON lines.
//
// The lists read the record a page at a time as they are scrolled, and keep only a few
// pages, so the window opens as quickly, and holds as little, over a million mailings as
// over ten. Exports run on a thread of their own and can be left by closing the window.
#include <QAbstractTableModel>
#include <QDialog>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "server/data/history_store.h"
#include "server/data/texts.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeView;

namespace tw::ui {

// Rows fetched by pages, the least recently used pages dropped beyond a few.
template <class Row>
class PagedRows {
public:
    using Fetch = std::function<std::vector<Row>(std::int64_t first, int count)>;
    static constexpr int kPageRows = 256;
    static constexpr std::size_t kPagesKept = 16;

    explicit PagedRows(Fetch fetch) : fetch_(std::move(fetch)) {}
    const Row* at(std::int64_t row) {
        const std::int64_t page = row / kPageRows;
        auto it = pages_.find(page);
        if (it == pages_.end()) {
            if (pages_.size() >= kPagesKept) {
                pages_.erase(used_.back());
                used_.pop_back();
            }
            it = pages_.emplace(page, fetch_(page * kPageRows, kPageRows)).first;
        } else {
            used_.remove(page);
        }
        used_.push_front(page);
        const auto i = static_cast<std::size_t>(row % kPageRows);
        return i < it->second.size() ? &it->second[i] : nullptr;
    }
    void clear() {
        pages_.clear();
        used_.clear();
    }

private:
    Fetch fetch_;
    std::map<std::int64_t, std::vector<Row>> pages_;
    std::list<std::int64_t> used_;
};

// A read-only table whose rows are read by pages; its columns are the headings it is given.
template <class Row>
class PagedTableModel : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(heads_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
        const Row* row = cache_.at(index.row());
        return row ? cell(*row, index.column(), role) : QVariant();
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return section >= 0 && section < columnCount()
                   ? texts_[heads_[static_cast<std::size_t>(section)]]
                   : QString();
    }

protected:
    PagedTableModel(const tw::server::InterfaceTexts& texts, std::vector<tw::server::Text> heads,
                    typename PagedRows<Row>::Fetch fetch, std::int64_t rows, QObject* parent)
        : QAbstractTableModel(parent),
          texts_(texts),
          heads_(std::move(heads)),
          rows_(clampRows(rows)),
          cache_(std::move(fetch)) {}

    // What `column` of `row` shows as its text (Qt::DisplayRole) or its tooltip.
    virtual QVariant cell(const Row& row, int column, int role) const = 0;

    // The rows are read afresh; there are `rows` of them now.
    void reset(std::int64_t rows) {
        beginResetModel();
        cache_.clear();
        rows_ = clampRows(rows);
        endResetModel();
    }

    const tw::server::InterfaceTexts& texts_;
    const std::vector<tw::server::Text> heads_;
    int rows_;
    mutable PagedRows<Row> cache_;

private:
    static int clampRows(std::int64_t n) {
        return static_cast<int>(std::min<std::int64_t>(n, std::numeric_limits<int>::max()));
    }
};

class MailingListModel : public PagedTableModel<tw::server::RecordedMailing> {
public:
    MailingListModel(tw::server::HistoryReader& reader, const tw::server::InterfaceTexts& texts,
                     QObject* parent);
    void reload();
    std::int64_t mailingAt(int row);  // 0 when there is none

private:
    QVariant cell(const tw::server::RecordedMailing& m, int column, int role) const override;

    tw::server::HistoryReader& reader_;
};

class ClientListModel : public PagedTableModel<tw::server::MailingClient> {
public:
    ClientListModel(tw::server::HistoryReader& reader, const tw::server::InterfaceTexts& texts,
                    QObject* parent);
    void show(std::int64_t mailing, std::int64_t clients);

private:
    QVariant cell(const tw::server::MailingClient& c, int column, int role) const override;

    tw::server::HistoryReader& reader_;
    std::int64_t mailing_ = 0;
};

class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    // `store`, when given, tells whether the older history is still being read.
    HistoryDialog(std::filesystem::path database, const tw::server::InterfaceTexts& texts,
                  QWidget* parent = nullptr, const tw::server::HistoryStore* store = nullptr);
    ~HistoryDialog() override;

    QTreeView* mailings() const { return mailings_; }
    QTreeView* clients() const { return clients_; }
    QString note() const;  // the line above the lists: empty, importing, pruned, unreadable

    enum class Export { SelectedAsCsv, AllAsJsonLines };
    // Where an export goes; by default the operator is asked with a file dialog. Tests give a
    // path instead. An empty answer cancels.
    void setExportPathChooser(std::function<QString(Export)> chooser) {
        chooser_ = std::move(chooser);
    }
    void startExport(Export kind, const QString& path);
    bool exporting() const { return exportThread_.joinable(); }

signals:
    void exportFinished(bool ok, const QString& path);

private:
    void showClients();
    void updateNote();
    void finishExport(bool ok, const QString& path);

    std::filesystem::path database_;
    const tw::server::InterfaceTexts& texts_;
    const tw::server::HistoryStore* store_;
    std::unique_ptr<tw::server::HistoryReader> reader_;
    MailingListModel* mailingModel_;
    ClientListModel* clientModel_;
    QTreeView* mailings_;
    QTreeView* clients_;
    QLabel* note_;
    QPushButton* exportCsv_;
    QPushButton* exportLines_;
    QTimer* importWatch_;
    std::int64_t shown_ = 0;  // the mailing whose clients are shown
    std::function<QString(Export)> chooser_;
    std::thread exportThread_;
    std::atomic<bool> stopExport_{false};
    std::atomic<int> exportPercent_{-1};
};

// One client's own history: every mailing it was sent, newest first, with its outcome, its
// report time and when a late report came; exportable as CSV. Read a page at a time, like the
// History window.
class ClientHistoryModel : public PagedTableModel<tw::server::ClientMailing> {
public:
    ClientHistoryModel(tw::server::HistoryReader& reader, const QString& address,
                       const tw::server::InterfaceTexts& texts, QObject* parent);

private:
    QVariant cell(const tw::server::ClientMailing& m, int column, int role) const override;
};

class ClientHistoryDialog : public QDialog {
    Q_OBJECT
public:
    ClientHistoryDialog(std::filesystem::path database, const QString& name, const QString& address,
                        const tw::server::InterfaceTexts& texts, QWidget* parent = nullptr);
    ~ClientHistoryDialog() override;

    QTreeView* mailings() const { return mailings_; }
    QString note() const;

    // Where the export goes; by default the operator is asked. An empty answer cancels.
    void setExportPathChooser(std::function<QString()> chooser) { chooser_ = std::move(chooser); }
    void startExport(const QString& path);
    bool exporting() const { return exportThread_.joinable(); }

signals:
    void exportFinished(bool ok, const QString& path);

private:
    void finishExport(bool ok, const QString& path);

    std::filesystem::path database_;
    QString address_;
    const tw::server::InterfaceTexts& texts_;
    std::unique_ptr<tw::server::HistoryReader> reader_;
    QTreeView* mailings_;
    QLabel* note_;
    QPushButton* export_;
    std::function<QString()> chooser_;
    std::thread exportThread_;
};

}  // namespace tw::ui
