/*
 * Turns a mailing's waiting time into timer milliseconds, and closes a mailing over the tree. When
 * a mailing closes, each checked client still without news is marked not delivered and gets one
 * summary line, as does every other checked client. The tree items whose image changed are
 * reported once each, in ascending order.
 */
#include "server/engine/mailing.h"

#include <algorithm>
#include <limits>

namespace tw::server::engine {

std::optional<int> waitingInterval(std::int32_t time, TimeUnit unit) {
    std::int64_t perUnit = 0;
    switch (unit) {
        case TimeUnit::Seconds:
            perUnit = 1000;
            break;
        case TimeUnit::Minutes:
            perUnit = 60000;
            break;
        case TimeUnit::Hours:
            perUnit = 3600000;
            break;
        default:
            return std::nullopt;
    }
    // The product is taken in 64 bits, so even the largest int32 in hours cannot overflow before
    // the cut. For example, 90 minutes gives 90 × 60000 = 5,400,000 ms, while 1,000,000 hours
    // gives 3.6e12 and is cut to 2,147,483,647.
    const std::int64_t ms = std::max<std::int64_t>(time, 0) * perUnit;
    return static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
}

MailingEnd finishMailing(ClientTree& tree, const InterfaceTexts& texts) {
    MailingEnd end;
    auto& list = tree.records();
    for (std::size_t i = 0; i < list.size(); ++i) {
        ClientRecord& r = list[i];
        // Folders and unchecked clients are neither marked nor listed in the summary.
        if (r.folder || r.checkMark != CheckMark::Checked) continue;
        QString status;
        switch (r.deliveryState) {
            case DeliveryState::None: {
                // The indices this returns are collected as they come, and the same index may
                // arrive more than once; they are sorted and deduplicated at the end.
                const auto up =
                    tree.updateUpwards(static_cast<int>(i), DeliveryState::NotDelivered);
                end.changed.insert(end.changed.end(), up.begin(), up.end());
                status = texts[Text::NotDelivered];
                break;
            }
            case DeliveryState::Delivered:
                status = texts[Text::Delivered] + QLatin1Char(' ') + texts[Text::In] +
                         QLatin1Char(' ') + r.reportTime;
                break;
            case DeliveryState::Confirmed:
                status = texts[Text::Confirmed] + QLatin1Char(' ') + texts[Text::In] +
                         QLatin1Char(' ') + r.reportTime;
                break;
            case DeliveryState::NotDelivered:
                status = texts[Text::NotDelivered];
                break;
            default:
                // Such a client still gets its line, with an empty status: "name\t= \r\n".
                break;  // a check's answer has no wording of its own
        }
        end.summary += r.name + QStringLiteral("\t= ") + status + QStringLiteral("\r\n");
    }
    // Ascending, with each index once, whatever order the clients produced them in.
    std::sort(end.changed.begin(), end.changed.end());
    end.changed.erase(std::unique(end.changed.begin(), end.changed.end()), end.changed.end());
    return end;
}

}  // namespace tw::server::engine
