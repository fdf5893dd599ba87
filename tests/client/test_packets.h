#pragma once
// Packets as the network hands them to a client, and the kinds of the reports a peer got:
// shared by the tests of the client's core and of its Qt shell.
#include <string>
#include <vector>

#include "common/net.h"
#include "common/packets.h"
#include "tests/support/support.h"

namespace tw::test {

inline net::Received packet(std::uint8_t flags, std::u16string root, std::u16string text = u"Hello",
                            std::u16string language = u"EN", Transport transport = Transport::Udp) {
    MessagePacket p;
    p.language = std::move(language);
    p.msgGuid = root;
    p.msgRootId = std::move(root);
    p.msgText = std::move(text);
    p.systemMessage = flags;
    const auto bytes = p.serialize();
    return {transport, "127.0.0.1", std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

inline std::vector<ReportKind> kinds(const TestPeer& peer) {
    std::vector<ReportKind> k;
    for (const auto& r : peer.received()) k.push_back(ReportPacket::parse(r.data).kind);
    return k;
}

}  // namespace tw::test
