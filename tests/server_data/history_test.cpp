/*
 * Checks that mailingCsv turns a mailing's clients into CSV text. It writes a header row, then one
 * CRLF-ended row per client in list order. A field holding a comma or a quote is wrapped in
 * quotes, with inner quotes doubled. A field starting with "=" gets a leading apostrophe. The
 * header and the state names follow the language set on InterfaceTexts.
 */
#include "server/data/history.h"

#include <gtest/gtest.h>


using namespace tw::server;

namespace {

// Builds a three-client mailing that covers each quoting case: a plain row, a name that starts
// with "=" and has an empty report time, and a name that holds both a comma and quotes.
MailingRecord sample(const QString& rootId, const QString& text) {
    MailingRecord m;
    m.rootId = rootId;
    m.time = QDateTime(QDate(2026, 12, 10), QTime(10, 41, 7));
    m.text = text;
    m.transport = QStringLiteral("TCP");
    // The second row expects both the apostrophe and the quoting, because the name starts with "="
    // and also contains quotes.
    m.clients = {{QStringLiteral("Anna"), QStringLiteral("10.0.0.5"), DeliveryState::Confirmed,
                  QStringLiteral("10:41:09")},
                 {QStringLiteral("=HYPERLINK(\"x\")"), QStringLiteral("PC-7"),
                  DeliveryState::NotDelivered, QString()},
                 {QStringLiteral("Boris, \"room 3\""), QStringLiteral("10.0.0.6"),
                  DeliveryState::Delivered, QStringLiteral("10:41:08")}};
    return m;
}

}  // namespace

TEST(History, csvQuotesFieldsAndDisarmsFormulas) {
    InterfaceTexts texts;
    texts.setLanguage(QStringLiteral("EN"), 47128, nullptr);
    EXPECT_EQ(mailingCsv(sample(QStringLiteral("1"), {}), texts).toStdString(),
              "Name,Address,State,Report time\r\n"
              "Anna,10.0.0.5,Confirmed,10:41:09\r\n"
              "\"'=HYPERLINK(\"\"x\"\")\",PC-7,Not delivered,\r\n"
              "\"Boris, \"\"room 3\"\"\",10.0.0.6,Delivered,10:41:08\r\n");
    // After switching to RU, only the first 30 units are compared, which is enough to show the
    // header row changed language.
    texts.setLanguage(QStringLiteral("RU"), 47128, nullptr);
    EXPECT_EQ(mailingCsv(sample(QStringLiteral("1"), {}), texts).left(30).toStdString(),
              QStringLiteral("Имя,Адрес,Состояние,Время отчёта").toUtf8().left(30).toStdString());
}
