#pragma once
// The Windows client's shell around the client core: the message window with the system's own
// controls (common/platform/notice_window.h) and the core's timers on the program's event loop
// (common/platform/event_loop.h).
#include <chrono>
#include <memory>
#include <optional>

#include "client/client_core.h"
#include "common/platform/event_loop.h"
#include "common/platform/notice_window.h"

namespace tw::client {

struct Win32ShellOptions {
    std::chrono::milliseconds keyGuard = KeyGuard::kDefault;
};

class Win32Shell : public ClientShell {
public:
    Win32Shell(platform::EventLoop& loop, Win32ShellOptions options = {});
    ~Win32Shell() override;
    // The core the window's OK and the timers report to; set once, before anything is shown.
    void attach(ClientCore& core) { core_ = &core; }

    void openMessageWindow(const std::u16string& text, const std::u16string& title) override;
    void setMessageTitle(const std::u16string& title) override;
    void closeMessageWindow() override;
    void startTimer(Timer timer, std::chrono::milliseconds after) override;
    void stopTimer(Timer timer) override;
    void quit() override;

private:
    platform::EventLoop& loop_;
    Win32ShellOptions options_;
    ClientCore* core_ = nullptr;
    platform::NoticeFont font_;
    KeyGuard keyGuard_;
    std::unique_ptr<platform::NoticeWindow> window_;
};

}  // namespace tw::client
