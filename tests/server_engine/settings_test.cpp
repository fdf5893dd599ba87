// The owner of the server's settings: what it announces, and what readers on other threads see.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/engine/server_settings.h"

using tw::server::ScanField;
using tw::server::ServerConfig;
using tw::server::ServerSettings;
using tw::server::TimeUnit;

TEST(ServerSettings, everySetterStoresAndAnnouncesOnlyRealChanges) {
    ServerConfig initial;
    initial.waitTime = 7;
    ServerSettings settings(initial);
    int changed = 0;
    QObject::connect(&settings, &ServerSettings::changed, [&] { ++changed; });

    settings.setWaitTime(7);
    settings.setWaitUnit(initial.waitUnit);
    settings.setBroadcast(initial.broadcast, initial.broadcastAddress);
    settings.replace(initial);
    EXPECT_EQ(changed, 0) << "storing what is there already is no news";

    settings.setWaitTime(9);
    settings.setWaitUnit(TimeUnit::Hours);
    settings.setBroadcast(true, QStringLiteral("10.0.0.255"));
    settings.setScanFields(ScanField::Fqdn, ScanField::Address);
    settings.setUdpWarningShown();
    settings.setClientsFile(QStringLiteral(".\\clients2.xml"));
    EXPECT_EQ(changed, 6);

    const ServerConfig now = settings.snapshot();
    EXPECT_EQ(now.waitTime, 9);
    EXPECT_EQ(now.waitUnit, TimeUnit::Hours);
    EXPECT_TRUE(now.broadcast);
    EXPECT_EQ(now.broadcastAddress, QStringLiteral("10.0.0.255"));
    EXPECT_EQ(now.scanCaption, ScanField::Fqdn);
    EXPECT_EQ(now.scanAddress, ScanField::Address);
    EXPECT_TRUE(now.udpWarningShown);
    EXPECT_EQ(now.clientsFile, QStringLiteral(".\\clients2.xml"));
    EXPECT_EQ(now.reportPort, initial.reportPort) << "the rest stays as it was";

    settings.replace(initial);
    EXPECT_EQ(changed, 7);
    EXPECT_EQ(settings.snapshot().waitTime, 7);
}

// The mode and the address change together: a reader on another thread never sees the mode of
// one change with the address of another.
TEST(ServerSettings, snapshotsOnAnotherThreadAreNeverHalfChanged) {
    ServerSettings settings;
    const QString unicastAddress = QStringLiteral("0.0.0.0");
    const QString broadcastAddress = QStringLiteral("192.168.1.255");
    settings.setBroadcast(false, unicastAddress);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, seen{0};
    std::thread reader([&] {
        while (!done) {
            const ServerConfig c = settings.snapshot();
            const QString& expected = c.broadcast ? broadcastAddress : unicastAddress;
            if (c.broadcastAddress != expected) ++torn;
            ++seen;
        }
    });
    // Changes go on until the reader has looked often enough, however the threads are scheduled.
    for (int i = 0; seen < 5000 || i < 5000; ++i) {
        if (i % 2)
            settings.setBroadcast(false, unicastAddress);
        else
            settings.setBroadcast(true, broadcastAddress);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}
