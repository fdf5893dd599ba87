#pragma once
// The server's workers: the sender (mailings and probes), the report listener and the
// client scanner, behind one facade that the window drives. The workers tell the facade what
// they have done through one channel of events (event_channel.h), which it hears on its own
// thread; the facade alone changes the engine's state, words what the operator reads and
// emits the signals below. Workers never touch widgets, and know nothing of the facade.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/platform/message_box.h"
#include "server/data/history.h"
#include "server/data/history_store.h"
#include "server/data/texts.h"
#include "server/engine/event_channel.h"
#include "server/engine/server_context.h"

namespace tw::server {

class ServerEngine : public QObject {
    Q_OBJECT
public:
    // Made once the clients list is loaded: with a signing key it starts preparing a
    // signature's costly half for every client of that list (a scan's reload tops up).
    ServerEngine(ServerContext& context, const InterfaceTexts& texts, QObject* parent = nullptr);
    ~ServerEngine() override;

    // Opens the report listener on the report port (UDP first, then TCP) and starts its threads.
    // False when a port cannot be opened: the caller shows the busy-port box and exits 1.
    bool startListener();
    // After startListener() failed: the half of the port that could not be had.
    Transport listenerRefusedHalf() const;

    // The click on the send button (or Ctrl+Enter): starts a mailing of `editorText` to the
    // checked clients, or stops the running pass (the stopped mailing then tries no more).
    // `keepTrying`: how long the mailing goes on sending its message again to the clients
    // that have not reported delivered; without it, as the settings say.
    void sendRequest(const QString& editorText, std::optional<KeepTrying> keepTrying = {});
    bool sending() const;

    // The two scanner menu entries. `anyChecked` is the window's any-checked flag.
    void startNewClientsScan();
    void startCheck(bool anyChecked);
    bool scanRunning() const;  // a new-clients scan is counting down

    // "BROADCAST" or "UNICAST" for the status bar's second field.
    QString broadcastIndicator() const;

    // The one-time UDP warning: true when it must be shown now (the settings then remember
    // that it was).
    bool takeUdpWarning();

    // A mailing's waiting time runs: its end writes the summary.
    bool mailingWaiting() const;

    // Where the last mailing stands: its counts, and when its waiting time ends or ended.
    // Nothing before the first mailing.
    struct MailingProgress {
        MailingCounts counts;
        QDateTime waitEnds;
        bool ended = false;  // the summary was written
        // While it goes on trying: its clients that have reported neither delivered nor
        // confirmed, and until when it tries.
        bool trying = false;
        int pending = 0;
        QDateTime tryingUntil;
        int othersTrying = 0;  // other mailings trying at the same time
    };
    std::optional<MailingProgress> mailingProgress() const;

    // The last mailing's clients that did not confirm, or that were not delivered (neither
    // delivered nor confirmed), as list positions; empty when there is none.
    enum class FollowUp { Unconfirmed, Undelivered };
    std::vector<int> followUp(FollowUp which) const;
    QString lastMailingText() const;

    // The mailings still trying to reach clients, newest first, and ending one of them now
    // (the tree menu's "Stop trying").
    struct TryingMailing {
        std::uint64_t serial = 0;
        QString rootId;
        QDateTime time;  // sent
        QString text;
        int pending = 0;
        int total = 0;
        QDateTime until;
    };
    std::vector<TryingMailing> tryingMailings() const;
    void stopTrying(std::uint64_t serial);

    // Takes up again the mailings that the record keeps as still trying (read on a thread of
    // its own); once, after startListener(), so that their reports are heard.
    void resumeOutstanding();

    // The record that mailings and late reports go to (none: they are not recorded); set
    // before the listener starts.
    void setHistory(HistoryStore* history);
    HistoryStore* history() const;

    // Time limits of the workers. Tests shorten them; the defaults are the program's.
    struct Timing {
        std::chrono::milliseconds connectTimeout{5000};  // per client, TCP
        int scannerSeconds = 10;                         // countdown of a scan or a check
        // TCP attempts of a pass at once; 0: as many as the descriptor limit allows.
        std::size_t tcpInFlight = 0;
        // Packets signed together while the batch before goes out (signed UDP passes).
        std::size_t signingBatch = 128;
        // Nonces of reports the listener remembers at most (with OfficeKey), and the UDP
        // buffer it asks the system for.
        std::size_t replayMemory = std::size_t{1} << 20;
        int receiveBuffer = 32 << 20;
        // A round of repeats starts this long after the one before began (or at once, when
        // that one took longer), while any mailing is trying: a workstation that comes back
        // gets its message within this and a round's time.
        std::chrono::milliseconds repeatEvery{30000};
        std::int64_t keepTryingMinuteMs = 60000;  // a minute of "keep trying for"
    };
    void setTiming(const Timing& timing);
    // Tests: sees what the workers tell, on their threads, as they tell it (EventChannel::setTap).
    void setWorkerTap(engine::EventChannel::Tap tap);

    // With SigningKey: the reserve of nonce points made ahead of time holds one for every
    // client, so a signed pass starting now spends its time sending (benchmarks and tests
    // wait for it; the program never needs to).
    bool signingReserveFull() const;

    // The window is closing: stops the workers, then either finishes a running scan (its
    // collector saves what it has) or closes a waiting mailing with its event-log summary.
    // What the workers told before they ended is heard (a late report gets its records);
    // once this returns, no signal comes from the engine any more.
    void shutdown();

signals:
    void statusText(const QString& text);  // the status bar's first field
    void sendButtonCaption(const QString& caption);
    void itemsChanged(const QVector<int>& indices);  // tree items whose image or check to redraw
    void clientsReloaded();                          // the list was reloaded after a scan:
                                                     // rebuild the tree, expand items 0 and 1
    void messageBox(const QString& title, const QString& text, tw::platform::BoxIcon icon);
    void fatalError(const QString& text, int exitCode);  // e.g. a broken database after a scan
    void mailingProgressChanged();  // a mailing started or its summary was written

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace tw::server
