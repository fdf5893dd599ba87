#include "server/ui/history_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <limits>
#include <optional>

#include "common/platform/qt/message_box.h"

namespace tw::ui {

using tw::server::Text;

namespace {

QString timeText(const QDateTime& t) {
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                       : QString();
}

QTreeView* makeTable(QAbstractItemModel* model, const QString& name, QWidget* parent) {
    auto* t = new QTreeView(parent);
    t->setObjectName(name);
    t->setRootIsDecorated(false);
    t->setItemsExpandable(false);
    // Uniform rows: the view asks only for the rows it shows, never measures them all.
    t->setUniformRowHeights(true);
    t->setAccessibleName(name);
    t->setModel(model);
    t->header()->setStretchLastSection(true);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    return t;
}

// The columns both lists of mailings begin with: time, text (on one line, whole in the
// tooltip) and transport. Nothing for another column, which the list fills itself.
template <typename Entry>
std::optional<QVariant> leadingCell(const Entry& m, int column, int role) {
    if (column > 2) return std::nullopt;
    if (role == Qt::ToolTipRole) {
        if (column != 1) return QVariant();
        QString text = m.text;
        return QVariant(text.replace(u'\n', u' '));
    }
    switch (column) {
        case 0:
            return QVariant(timeText(m.time));
        case 1: {
            QString text = m.text;
            return QVariant(text.replace(u'\n', u' ').left(80));
        }
        default:
            return QVariant(m.transport);
    }
}

}  // namespace

MailingListModel::MailingListModel(tw::server::HistoryReader& reader,
                                   const tw::server::InterfaceTexts& texts, QObject* parent)
    : PagedTableModel(
          texts,
          {Text::HistoryTime, Text::HistoryMessage, Text::HistoryTransport, Text::Confirmed,
           Text::Delivered, Text::NotDelivered, Text::HistoryTotal, Text::HistoryTryingUntil},
          [&reader](std::int64_t first, int count) { return reader.mailings(first, count); },
          reader.mailingCount(), parent),
      reader_(reader) {}

void MailingListModel::reload() { reset(reader_.mailingCount()); }

std::int64_t MailingListModel::mailingAt(int row) {
    const auto* m = row >= 0 && row < rows_ ? cache_.at(row) : nullptr;
    return m ? m->id : 0;
}

QVariant MailingListModel::cell(const tw::server::RecordedMailing& m, int column, int role) const {
    if (auto cell = leadingCell(m, column, role)) return *cell;
    if (role == Qt::ToolTipRole) return {};
    switch (column) {
        case 3:
            return m.counts.confirmed;
        case 4:
            return m.counts.delivered;
        case 5:
            return m.counts.notDelivered;
        case 6:
            return m.counts.total;
        case 7:
            return timeText(m.tryingUntil);
        default:
            return {};
    }
}

ClientListModel::ClientListModel(tw::server::HistoryReader& reader,
                                 const tw::server::InterfaceTexts& texts, QObject* parent)
    : PagedTableModel(
          texts,
          {Text::ScanName, Text::ScanAddress, Text::HistoryState, Text::HistoryReportTime,
           Text::HistoryLateReport},
          [this](std::int64_t first, int count) { return reader_.clients(mailing_, first, count); },
          0, parent),
      reader_(reader) {}

void ClientListModel::show(std::int64_t mailing, std::int64_t clients) {
    mailing_ = mailing;
    reset(clients);
}

QVariant ClientListModel::cell(const tw::server::MailingClient& c, int column, int role) const {
    if (role == Qt::ToolTipRole) {
        // A report after the summary says when it came.
        return column >= 2 && c.lateAt.isValid()
                   ? QVariant(texts_[Text::HistoryLateAt].arg(timeText(c.lateAt)))
                   : QVariant();
    }
    switch (column) {
        case 0:
            return c.name;
        case 1:
            return c.address;
        case 2:
            return tw::server::stateWord(c.state, texts_);
        case 3:
            return c.reportTime;
        case 4:
            return timeText(c.lateAt);  // when a report after the summary came
        default:
            return {};
    }
}

HistoryDialog::HistoryDialog(std::filesystem::path database,
                             const tw::server::InterfaceTexts& texts, QWidget* parent,
                             const tw::server::HistoryStore* store)
    : QDialog(parent),
      database_(std::move(database)),
      texts_(texts),
      store_(store),
      reader_(std::make_unique<tw::server::HistoryReader>(database_, &texts)) {
    setObjectName(QStringLiteral("Dialog_History"));
    setWindowTitle(texts[Text::History]);
    resize(720, 480);
    mailingModel_ = new MailingListModel(*reader_, texts, this);
    clientModel_ = new ClientListModel(*reader_, texts, this);
    mailings_ = makeTable(mailingModel_, QStringLiteral("History_Mailings"), this);
    mailings_->setAccessibleName(texts[Text::History]);
    clients_ = makeTable(clientModel_, QStringLiteral("History_Clients"), this);
    // Widths for the usual contents, set once: measuring the rows would read them all.
    const int widths[] = {150, 250, 80, 80, 80, 90, 60, 150};
    for (int c = 0; c < 8; ++c) mailings_->setColumnWidth(c, widths[c]);
    clients_->setColumnWidth(0, 200);
    clients_->setColumnWidth(1, 140);
    clients_->setColumnWidth(2, 120);
    clients_->setColumnWidth(3, 90);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("History_Note"));
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(mailings_);
    splitter->addWidget(clients_);
    auto* buttons = new QDialogButtonBox(this);
    exportCsv_ = buttons->addButton(texts[Text::HistoryExport], QDialogButtonBox::ActionRole);
    exportCsv_->setObjectName(QStringLiteral("History_Export"));
    exportCsv_->setEnabled(false);
    exportLines_ =
        buttons->addButton(texts[Text::HistoryExportLines], QDialogButtonBox::ActionRole);
    exportLines_->setObjectName(QStringLiteral("History_ExportLines"));
    QPushButton* close = buttons->addButton(texts[Text::Close], QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("History_Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note_);
    layout->addWidget(splitter, 1);
    layout->addWidget(buttons);

    connect(mailings_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &HistoryDialog::showClients);
    const auto ask = [this](Export kind) {
        const bool csv = kind == Export::SelectedAsCsv;
        const QString path =
            chooser_
                ? chooser_(kind)
                : QFileDialog::getSaveFileName(
                      this, texts_[csv ? Text::HistoryExport : Text::HistoryExportLines],
                      csv ? QString::number(shown_) + QStringLiteral(".csv")
                          : QStringLiteral("mailings.jsonl"),
                      csv ? QStringLiteral("CSV (*.csv)") : QStringLiteral("JSON lines (*.jsonl)"));
        if (!path.isEmpty()) startExport(kind, path);
    };
    connect(exportCsv_, &QPushButton::clicked, this, [ask] { ask(Export::SelectedAsCsv); });
    connect(exportLines_, &QPushButton::clicked, this, [ask] { ask(Export::AllAsJsonLines); });

    // While the older history is read, the note says how far, and the list follows.
    importWatch_ = new QTimer(this);
    importWatch_->setInterval(1000);
    connect(importWatch_, &QTimer::timeout, this, [this] {
        if (exporting()) {
            updateNote();
            return;
        }
        const bool importing = store_ && store_->status().importing;
        if (!importing && !exporting()) importWatch_->stop();
        const std::int64_t selected = shown_;
        mailingModel_->reload();
        if (mailingModel_->rowCount() > 0 && selected == 0)
            mailings_->setCurrentIndex(mailingModel_->index(0, 0));
        updateNote();
    });
    if (store_ && store_->status().importing) importWatch_->start();

    updateNote();
    if (mailingModel_->rowCount() > 0) mailings_->setCurrentIndex(mailingModel_->index(0, 0));
}

HistoryDialog::~HistoryDialog() {
    stopExport_ = true;
    if (exportThread_.joinable()) exportThread_.join();
}

QString HistoryDialog::note() const { return note_->text(); }

void HistoryDialog::updateNote() {
    QStringList lines;
    if (!reader_->error().isEmpty()) lines << texts_[Text::HistoryUnreadable].arg(reader_->error());
    if (store_ && store_->status().importing)
        lines << texts_[Text::HistoryImporting]
                     .arg(QString::fromLatin1(tw::server::kOlderHistoryName))
                     .arg(store_->status().importPercent);
    else if (mailingModel_->rowCount() == 0 && reader_->error().isEmpty())
        lines << texts_[Text::HistoryEmpty];
    if (const auto pruned = reader_->pruned(); pruned.mailings > 0)
        lines << texts_[Text::HistoryPruned].arg(pruned.mailings).arg(timeText(pruned.last));
    if (exporting() && exportPercent_ >= 0)
        lines << texts_[Text::HistoryExporting].arg(exportPercent_.load());
    note_->setText(lines.join(QLatin1Char('\n')));
    note_->setVisible(!lines.isEmpty());
}

void HistoryDialog::showClients() {
    const int row = mailings_->currentIndex().row();
    shown_ = mailingModel_->mailingAt(row);
    const auto m = shown_ ? reader_->mailing(shown_) : std::nullopt;
    clientModel_->show(shown_, m ? m->clients : 0);
    exportCsv_->setEnabled(m.has_value() && !exporting());
}

void HistoryDialog::startExport(Export kind, const QString& path) {
    if (exporting()) return;
    stopExport_ = false;
    exportPercent_ = 0;
    exportCsv_->setEnabled(false);
    exportLines_->setEnabled(false);
    const std::int64_t mailing = shown_;
    // Its own connection: the window's reader stays with the window's thread.
    exportThread_ = std::thread([this, kind, path, mailing] {
        tw::server::HistoryReader reader(database_, &texts_);
        QSaveFile out(path);
        bool ok = out.open(QIODevice::WriteOnly);
        if (ok) {
            ok = kind == Export::SelectedAsCsv
                     ? reader.writeCsv(mailing, out, texts_)
                     : reader.writeJsonLines(out, stopExport_,
                                             [this](int p) { exportPercent_ = p; });
        }
        ok = ok && !stopExport_ && out.commit();
        if (!ok) out.cancelWriting();
        QMetaObject::invokeMethod(
            this, [this, ok, path] { finishExport(ok, path); }, Qt::QueuedConnection);
    });
    importWatch_->start();
    updateNote();
}

void HistoryDialog::finishExport(bool ok, const QString& path) {
    if (exportThread_.joinable()) exportThread_.join();
    exportPercent_ = -1;
    exportLines_->setEnabled(true);
    exportCsv_->setEnabled(shown_ != 0);
    updateNote();
    if (ok) {
        note_->setText(note_->text().isEmpty() ? texts_[Text::HistoryExported].arg(path)
                                               : note_->text() + QLatin1Char('\n') +
                                                     texts_[Text::HistoryExported].arg(path));
        note_->setVisible(true);
    } else if (!stopExport_) {
        tw::platform::showMessageBox(texts_[Text::ErrorTitle], texts_[Text::CantWriteFile] + path,
                                     tw::platform::BoxIcon::Error);
    }
    emit exportFinished(ok, path);
}

// ----- One client's history

ClientHistoryModel::ClientHistoryModel(tw::server::HistoryReader& reader, const QString& address,
                                       const tw::server::InterfaceTexts& texts, QObject* parent)
    : PagedTableModel(
          texts,
          {Text::HistoryTime, Text::HistoryMessage, Text::HistoryTransport, Text::HistoryState,
           Text::HistoryReportTime, Text::HistoryLateReport},
          [&reader, address](std::int64_t first, int count) {
              return reader.clientHistory(address, first, count);
          },
          reader.clientHistoryCount(address), parent) {}

QVariant ClientHistoryModel::cell(const tw::server::ClientMailing& m, int column, int role) const {
    if (auto cell = leadingCell(m, column, role)) return *cell;
    if (role == Qt::ToolTipRole) return {};
    switch (column) {
        case 3:
            return tw::server::stateWord(m.client.state, texts_);
        case 4:
            return m.client.reportTime;
        case 5:
            return timeText(m.client.lateAt);
        default:
            return {};
    }
}

ClientHistoryDialog::ClientHistoryDialog(std::filesystem::path database, const QString& name,
                                         const QString& address,
                                         const tw::server::InterfaceTexts& texts, QWidget* parent)
    : QDialog(parent),
      database_(std::move(database)),
      address_(address),
      texts_(texts),
      reader_(std::make_unique<tw::server::HistoryReader>(database_, &texts)) {
    setObjectName(QStringLiteral("Dialog_Client_History"));
    // The name comes from the clients database, which a scan fills from the network.
    setWindowTitle(texts[Text::ClientHistoryTitle].arg(name, address));
    resize(720, 400);
    auto* model = new ClientHistoryModel(*reader_, address, texts, this);
    mailings_ = makeTable(model, QStringLiteral("Client_History_Mailings"), this);
    mailings_->setAccessibleName(texts[Text::ClientHistory]);
    const int widths[] = {150, 250, 80, 120, 90, 150};
    for (int c = 0; c < 6; ++c) mailings_->setColumnWidth(c, widths[c]);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("Client_History_Note"));
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    QStringList lines;
    if (!reader_->error().isEmpty())
        lines << texts[Text::HistoryUnreadable].arg(reader_->error());
    else if (model->rowCount() == 0)
        lines << texts[Text::HistoryEmpty];
    note_->setText(lines.join(QLatin1Char('\n')));
    note_->setVisible(!lines.isEmpty());

    auto* buttons = new QDialogButtonBox(this);
    export_ = buttons->addButton(texts[Text::HistoryExport], QDialogButtonBox::ActionRole);
    export_->setObjectName(QStringLiteral("Client_History_Export"));
    export_->setEnabled(model->rowCount() > 0);
    QPushButton* close = buttons->addButton(texts[Text::Close], QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("Client_History_Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(export_, &QPushButton::clicked, this, [this] {
        const QString path = chooser_
                                 ? chooser_()
                                 : QFileDialog::getSaveFileName(this, texts_[Text::HistoryExport],
                                                                address_ + QStringLiteral(".csv"),
                                                                QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty()) startExport(path);
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note_);
    layout->addWidget(mailings_, 1);
    layout->addWidget(buttons);
    if (model->rowCount() > 0) mailings_->setCurrentIndex(model->index(0, 0));
}

ClientHistoryDialog::~ClientHistoryDialog() {
    if (exportThread_.joinable()) exportThread_.join();
}

QString ClientHistoryDialog::note() const { return note_->text(); }

void ClientHistoryDialog::startExport(const QString& path) {
    if (exporting()) return;
    export_->setEnabled(false);
    // Its own connection: the window's reader stays with the window's thread.
    exportThread_ = std::thread([this, path] {
        tw::server::HistoryReader reader(database_, &texts_);
        QSaveFile out(path);
        bool ok = out.open(QIODevice::WriteOnly) && reader.writeClientCsv(address_, out, texts_);
        ok = ok && out.commit();
        if (!ok) out.cancelWriting();
        QMetaObject::invokeMethod(
            this, [this, ok, path] { finishExport(ok, path); }, Qt::QueuedConnection);
    });
}

void ClientHistoryDialog::finishExport(bool ok, const QString& path) {
    if (exportThread_.joinable()) exportThread_.join();
    export_->setEnabled(true);
    if (ok) {
        note_->setText(texts_[Text::HistoryExported].arg(path));
        note_->setVisible(true);
    } else {
        tw::platform::showMessageBox(texts_[Text::ErrorTitle], texts_[Text::CantWriteFile] + path,
                                     tw::platform::BoxIcon::Error);
    }
    emit exportFinished(ok, path);
}

}  // namespace tw::ui
