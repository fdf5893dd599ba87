// The mailing record's figures, printed (medians of 5 where a step is repeated):
//  1. a record of 10,000 mailings of 1,000 clients each, read from a mailings.jsonl of that
//     size: the import's time and peak memory, the database's size; opening the History
//     window (target 50 ms), one client's history of 10,000 mailings (target 50 ms), and
//     appending a mailing to 65,024 clients, from handing it over to its commit (target
//     200 ms; the record is at its bound, so the oldest mailing goes with it); the same for a
//     mailing that keeps trying (each recipient's GUID kept, never pruned), and reading five
//     of those back as the server does at start-up;
//  2. the hostile older histories: a mailing line with a 500 MB text, a line of 1.5 GB, and
//     a million short mailings: the import's time and peak memory, then the window's opening
//     time and peak memory (target: within a second, in bounded memory).
// `bench_history record` or `bench_history hostile` runs one half; without an argument, both.
#include <QApplication>
#include <QFile>
#include <QTreeView>
#include <QUuid>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "server/data/history_store.h"
#include "server/ui/history_dialog.h"

using namespace tw::server;
using tw::bench::Clock;
using tw::bench::median;
using tw::bench::msSince;
namespace fs = std::filesystem;

namespace {

MailingRecord mailing(int number, int clients) {
    MailingRecord m;
    m.rootId = QString::number(420000000 + number);
    m.time = QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(number * 600);
    m.text = QStringLiteral("Mailing %1: the car park is closed on Friday").arg(number);
    m.transport = QStringLiteral("TCP");
    m.clients.reserve(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        const DeliveryState state = i % 10 == 0  ? DeliveryState::NotDelivered
                                    : i % 3 == 0 ? DeliveryState::Delivered
                                                 : DeliveryState::Confirmed;
        m.clients.push_back(
            {QStringLiteral("PC-%1").arg(i, 5, 10, QLatin1Char('0')),
             QStringLiteral("10.%1.%2.%3").arg(i / 64770).arg(i / 254 % 255).arg(i % 254 + 1),
             state, state == DeliveryState::NotDelivered ? QString() : QStringLiteral("10:41:07")});
    }
    return m;
}

// Peak resident memory since the last reset, in MB (Linux: VmHWM, reset through clear_refs).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMb() {
    std::ifstream in("/proc/self/status");
    std::string key;
    double kb = 0;
    while (in >> key) {
        if (key == "VmHWM:") {
            in >> kb;
            break;
        }
        in.ignore(4096, '\n');
    }
    return kb / 1024.0;
}

// The CPU time of the whole process: the writer's thread, while the caller waits for it.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double mb(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1e6; }

std::uintmax_t databaseBytes(const fs::path& db) {
    std::uintmax_t n = 0;
    for (const char* part : {"", "-wal"}) {
        std::error_code ec;
        const auto size = fs::file_size(db.string() + part, ec);
        if (!ec) n += size;
    }
    return n;
}

// Reads `older` into a new record in `dir`; prints the time and peak memory.
void importOlder(const fs::path& dir, const char* what, HistoryLimits limits) {
    HistoryStore::Options o;
    o.database = dir / "history.sqlite";
    o.olderHistory = dir / "mailings.jsonl";
    o.limits = limits;
    const auto bytes = fs::file_size(o.olderHistory);
    resetPeak();
    const auto t0 = Clock::now();
    {
        HistoryStore store(o);
        store.flush(std::chrono::hours(2));
    }
    std::printf(
        "%s: reading mailings.jsonl (%.0f MB) into the record: %.1f s, peak memory %.0f MB\n", what,
        mb(bytes), msSince(t0) / 1000, peakMb());
}

// Opens the History window over the record and shows it with its first rows drawn.
double openWindow(const fs::path& db, const InterfaceTexts& texts, int* rows = nullptr,
                  int* clients = nullptr) {
    const auto t0 = Clock::now();
    tw::ui::HistoryDialog dialog(db, texts);
    dialog.show();
    QCoreApplication::processEvents();
    const double ms = msSince(t0);
    if (rows) *rows = dialog.mailings()->model()->rowCount();
    if (clients) *clients = dialog.clients()->model()->rowCount();
    return ms;
}

void record(const fs::path& dir, const InterfaceTexts& texts) {
    fs::create_directories(dir);
    const HistoryLimits limits{10000, 20'000'000};
    // A record kept from an earlier run (`bench_history record DIR`) is measured as it is.
    const bool kept = fs::exists(dir / "history.sqlite");
    // 10,000 mailings; the clients of each differ only in their states, so the file is
    // written in large pieces.
    if (!kept) {
        std::ofstream out(dir / "mailings.jsonl", std::ios::binary);
        for (int n = 0; n < 10000; ++n) {
            const QByteArray line = mailingLine(mailing(n, 1000));
            out.write(line.constData(), line.size());
        }
    }
    if (!kept) importOlder(dir, "10,000 mailings of 1,000 clients", limits);
    const fs::path db = dir / "history.sqlite";
    const auto size = databaseBytes(db);
    std::printf("database: %.0f MB, %.1f bytes per recipient\n", mb(size),
                static_cast<double>(size) / 1e7);

    std::vector<double> open, client, append, appendCpu;
    int rows = 0, clients = 0;
    std::size_t found = 0;
    for (int run = 0; run < 5; ++run) {
        open.push_back(openWindow(db, texts, &rows, &clients));
        const auto t1 = Clock::now();
        HistoryReader reader(db);
        found = reader.clientHistory(QStringLiteral("10.0.2.101"), 0, 1'000'000).size();
        client.push_back(msSince(t1));
    }
    // Five mailings to 65,024 clients appended one after the other, each timed from handing it
    // over to its commit; `keepTrying` marks them as trying, each recipient's GUID kept.
    const auto appendRuns = [&](int firstId, bool keepTrying, std::vector<double>& wall,
                                std::vector<double>& cpu) {
        HistoryStore::Options o;
        o.database = db;
        o.olderHistory = dir / "none.jsonl";
        o.limits = limits;
        HistoryStore store(o);
        store.flush(std::chrono::minutes(5));
        for (int run = 0; run < 5; ++run) {
            MailingRecord large = mailing(firstId + run, 65024);
            if (keepTrying) {
                large.tryingUntil = QDateTime::currentDateTime().addSecs(3600);
                for (MailingClient& c : large.clients)
                    c.guid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            }
            const auto t2 = Clock::now();
            const double cpu0 = cpuMs();
            store.recordMailing(std::move(large));
            store.flush(std::chrono::minutes(5));
            wall.push_back(msSince(t2));
            cpu.push_back(cpuMs() - cpu0);
            // The log is copied into the file after the commit; the next run starts after it.
            while (store.status().busy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    appendRuns(20000, false, append, appendCpu);
    // Mailings that keep trying, and the start-up reading them back.
    std::vector<double> appendTrying, appendTryingCpu, resume;
    std::size_t resumed = 0;
    appendRuns(30000, true, appendTrying, appendTryingCpu);
    for (int run = 0; run < 5; ++run) {
        const auto t3 = Clock::now();
        HistoryReader reader(db);
        std::size_t n = 0;
        for (const MailingRecord& m : reader.outstanding(QDateTime::currentDateTime(), 1'048'576))
            n += m.clients.size();
        resume.push_back(msSince(t3));
        resumed = n;
    }
    std::printf(
        "History window over %d mailings: median %.1f ms, newest mailing's clients %d "
        "(target < 50 ms)\n",
        rows, median(open), clients);
    std::printf("one client's history (%zu mailings): median %.1f ms (target < 50 ms)\n", found,
                median(client));
    std::printf(
        "appending a mailing to 65,024 clients (the oldest pruned with it): median %.0f ms, "
        "%.0f ms of CPU (target < 200 ms)\n",
        median(append), median(appendCpu));
    std::printf(
        "appending a mailing to 65,024 clients that keeps trying (their GUIDs kept): median "
        "%.0f ms, %.0f ms of CPU\n",
        median(appendTrying), median(appendTryingCpu));
    std::printf(
        "reading back the mailings still trying (%zu recipients) at start-up: median "
        "%.0f ms\n",
        resumed, median(resume));
    std::printf("database after the appends: %.0f MB\n", mb(databaseBytes(db)));
}

void hostile(const fs::path& base, const InterfaceTexts& texts) {
    const HistoryLimits roomy{2'000'000, 100'000'000};
    struct Case {
        const char* what;
        std::function<void(std::ofstream&)> write;
    };
    const auto textLine = [](std::int64_t bytes) {
        return [bytes](std::ofstream& out) {
            out << "{\"rootId\":\"1\",\"time\":\"2026-01-01T08:00:00\",\"transport\":\"TCP\","
                   "\"text\":\"";
            const std::string piece(1 << 20, 'x');
            for (std::int64_t n = 0; n < bytes; n += piece.size()) out << piece;
            out << "\",\"counts\":{\"confirmed\":1,\"delivered\":0,\"notDelivered\":0,"
                   "\"waiting\":0,\"total\":1},\"clients\":[{\"name\":\"PC-1\",\"address\":"
                   "\"10.0.0.1\",\"state\":2,\"outcome\":\"confirmed\",\"time\":\"08:00:01\"}]}\n";
        };
    };
    const Case cases[] = {
        {"a mailing line with a 500 MB text", textLine(500LL << 20)},
        {"a line of 1.5 GB", textLine(1536LL << 20)},
        {"a million short mailings",
         [](std::ofstream& out) {
             for (int n = 0; n < 1'000'000; ++n) {
                 const QByteArray line = mailingLine(mailing(n, 1));
                 out.write(line.constData(), line.size());
             }
         }},
    };
    for (const Case& c : cases) {
        const fs::path dir = base / "hostile";
        fs::remove_all(dir);
        fs::create_directories(dir);
        {
            std::ofstream out(dir / "mailings.jsonl", std::ios::binary);
            c.write(out);
        }
        importOlder(dir, c.what, roomy);
        fs::remove(dir / "mailings.jsonl");
        std::vector<double> open;
        int rows = 0;
        resetPeak();
        for (int run = 0; run < 5; ++run)
            open.push_back(openWindow(dir / "history.sqlite", texts, &rows));
        std::printf(
            "%s: History window over %d mailings: median %.1f ms, peak memory %.0f MB "
            "(target < 1000 ms)\n",
            c.what, rows, median(open), peakMb());
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const std::string only = argc > 1 ? argv[1] : "";
    const fs::path dir =
        fs::temp_directory_path() /
        ("tellwick-history-bench-" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(dir);
    InterfaceTexts texts;
    texts.setLanguage(QStringLiteral("EN"), 47128, nullptr);
    std::printf("peak memory at start: %.0f MB\n", peakMb());
    if (only.empty() || only == "record")
        record(argc > 2 ? fs::path(argv[2]) : dir / "record", texts);
    if (only.empty() || only == "hostile") hostile(dir, texts);
    fs::remove_all(dir);
    return 0;
}
