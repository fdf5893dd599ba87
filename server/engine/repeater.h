#pragma once
// A round of repeats: the mailings still trying send their message again to each recipient
// that has not reported delivered, with the GUID it was sent before, over the mailing's own
// transport (a broadcast mailing's recipients one by one over UDP, since a second broadcast
// would reach those who have confirmed it too). One attempt per recipient and round; the
// facade starts a round every so often while any mailing is trying.
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/auth.h"
#include "common/packets.h"
#include "server/engine/event_channel.h"
#include "server/engine/mailing_registry.h"

namespace tw::server::engine {

struct Core;
struct PassToken;

struct RoundJob {
    PassId id = 0;  // named in RoundEnded
    struct Mailing {
        MailingSerial serial = 0;
        MessagePacket packet;  // MsgGUID is written per recipient
        bool tcp = false;
        // Recipients pending when the round was made; each is looked at again just before
        // its packet goes, so one that reported meanwhile is skipped.
        std::vector<std::uint32_t> recipients;
        std::vector<QString> addresses;  // of `recipients`
        std::vector<Guid> guids;         // of `recipients`; empty for a broadcast mailing
    };
    std::vector<Mailing> mailings;
    int port = 0;
    std::chrono::milliseconds connectTimeout{5000};
    std::size_t tcpInFlight = 256;
    auth::Signer* signer = nullptr;
};

// With the clients lock held: the round for every mailing trying at `now` (none when nothing
// is pending).
RoundJob makeRound(Core& core, const QDateTime& now);

// The body of a round's thread. Its last act is to post RoundEnded.
void runRound(Core& core, RoundJob job, std::shared_ptr<PassToken> token);

}  // namespace tw::server::engine
