/*
 * A gtest fixture that opens a MainWindow over the program's dialog document, English texts, a
 * templates file in a fresh temporary folder and a recording notifier. A test fills `config` and
 * then calls makeWindow(), which puts it into `settings` before the window is built. Menus the
 * window would pop up are kept in `popups` instead of being shown. The broadcast indicator reads
 * the live settings snapshot each time it is asked.
 */
#pragma once
// A main window over a private templates file, English texts and a settings record of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "server/data/config.h"
#include "server/data/texts.h"
#include "server/engine/server_settings.h"
#include "server/ui/layout/ui_document.h"
#include "server/ui/main_window.h"
#include "server/ui/resources.h"
#include "tests/server_data/recorder.h"
#include "tests/support/support.h"

namespace tw::ui::test {

inline std::shared_ptr<const UiDocument> programDocument() {
    // Static, so the embedded document is parsed once per test program and every call shares it,
    // while the check below runs on each call.
    static const auto result = UiDocument::parse(embeddedDialogDocument());
    EXPECT_TRUE(result.ok());
    return result.document;
}

inline tw::server::InterfaceTexts englishTexts() {
    tw::server::InterfaceTexts texts;
    texts.setLanguage(QStringLiteral("EN"), 47128, nullptr);
    return texts;
}

struct Popup {
    QMenu* menu;
    QPoint at;
};

class MainWindowTest : public ::testing::Test {
protected:
    void makeWindow() {
        // Must come before the window is made, since the window is given `settings` and reads them
        // while being built.
        settings.replace(config);
        window = std::make_unique<MainWindow>(programDocument(), settings, texts,
                                              dir / "templates.ini", &notifier);
        ASSERT_TRUE(window->isValid());
        // Recording the menu and its position lets a test inspect a popup without entering a modal
        // menu loop.
        window->setMenuPopup([this](QMenu* m, const QPoint& p) { popups.push_back({m, p}); });
        window->setBroadcastIndicatorSource([this] {
            return settings.snapshot().broadcast ? QStringLiteral("BROADCAST")
                                                 : QStringLiteral("UNICAST");
        });
        window->showAtConfiguredGeometry();
        // Lets the events queued by showing the window run before the test goes on.
        QApplication::processEvents();
    }

    tw::test::TempDir dir;
    // The settings a test starts from; makeWindow() hands them to the owner.
    tw::server::ServerConfig config;
    tw::server::ServerSettings settings;
    tw::server::InterfaceTexts texts = englishTexts();
    tw::test::RecordingNotifier notifier;
    std::unique_ptr<MainWindow> window;
    std::vector<Popup> popups;
};

}  // namespace tw::ui::test
