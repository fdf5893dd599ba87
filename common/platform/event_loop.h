#pragma once
// The event loop of a program that draws with the system's own interface (the Windows client;
// the Linux programs have Qt's): a hidden main window that never shows, through which the
// system's requests, timers and the tasks of other threads reach the loop's thread. Windows
// only.
#include <chrono>
#include <functional>
#include <memory>

namespace tw::platform {

class EventLoop {
public:
    // Makes the hidden main window: no title, 0 by 0, never shown. False from ok() when the
    // system refused it.
    EventLoop();
    // Tasks still queued are dropped.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    bool ok() const;

    // Any thread: runs `task` on the loop's thread soon, in the order posted. Never waits.
    void post(std::function<void()> task);
    // Loop's thread: a one-shot timer by number; starting one that runs starts it again.
    void startTimer(int id, std::chrono::milliseconds after, std::function<void()> fired);
    void stopTimer(int id);
    // The session is ending (shutdown or log-off, or a console's close): `handler` runs on
    // the loop's thread, from inside whatever the loop is doing, a message window open or not.
    void onEndOfSession(std::function<void()> handler);

    // Runs until quit(); returns its code.
    int run();
    // Handles what is waiting now, as run() would, and returns.
    void processPending();
    void quit(int code);

    // The hidden main window, for the system's own calls.
    void* nativeWindow() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace tw::platform
