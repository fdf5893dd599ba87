/*
 * A Win32 event loop built around one hidden top-level window. Posted tasks travel as
 * heap-allocated std::function pointers in a private message, and timers are one-shot callbacks
 * kept by id. The end of the session runs a registered handler once. run() and processPending()
 * give each message to the active dialog translator before the usual translate and dispatch. A
 * console control handler, running on a system thread, reaches the one loop registered through
 * onEndOfSession: it posts WM_ENDSESSION and waits on a manual-reset event that endSession sets.
 */
#include "common/platform/event_loop.h"

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>

#include "common/platform/win32/dialogs.h"

namespace tw::platform {

namespace win32 {

namespace {
// The loop's thread only.
const void* activeOwner = nullptr;
DialogTranslator activeDialog;
}  // namespace

// Replaces any earlier owner and translator; a later clearActiveDialog from the earlier owner is
// then ignored.
void setActiveDialog(const void* owner, DialogTranslator translator) {
    activeOwner = owner;
    activeDialog = std::move(translator);
}

void clearActiveDialog(const void* owner) {
    // A window closing after another took over leaves the newer translator in place.
    if (activeOwner != owner) return;
    activeOwner = nullptr;
    activeDialog = nullptr;
}

// An empty translator means no dialog, so the message goes on to TranslateMessage and
// DispatchMessage.
bool translateForDialog(MSG& msg) { return activeDialog && activeDialog(msg); }

}  // namespace win32

namespace {

constexpr UINT kTask = WM_APP + 1;
constexpr wchar_t kMainClass[] = L"TellwickMainWindow";

// The loop a console's control handler reaches (one per process).
std::atomic<EventLoop*> consoleTarget{nullptr};

}  // namespace

struct EventLoop::Impl {
    HWND window = nullptr;
    std::map<UINT_PTR, std::function<void()>> timers;
    std::function<void()> endOfSession;
    bool sessionEnded = false;
    // Manual-reset and unset at first, so once set, every later wait on it returns at once.
    HANDLE sessionDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

    void endSession() {
        // WM_QUERYENDSESSION, WM_ENDSESSION and the console handler's posted message can all
        // arrive, but the handler runs only once.
        if (sessionEnded) return;
        sessionEnded = true;
        if (endOfSession) endOfSession();
        ::SetEvent(sessionDone);
    }

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // Storing the Impl pointer from the creation parameters lets later messages find it;
        // messages before this one go to DefWindowProcW.
        if (msg == WM_NCCREATE) {
            const auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
        switch (msg) {
            case kTask: {
                // Takes ownership of the function post() allocated, so it is deleted after
                // running, even if it throws.
                std::unique_ptr<std::function<void()>> task(
                    reinterpret_cast<std::function<void()>*>(lp));
                (*task)();
                return 0;
            }
            case WM_TIMER: {
                ::KillTimer(hwnd, wp);
                const auto it = self->timers.find(wp);
                if (it == self->timers.end()) return 0;
                // Moved out and erased before the call, so the callback may start the same id
                // again without that new entry being erased afterwards.
                const auto fired = std::move(it->second);
                self->timers.erase(it);
                fired();
                return 0;
            }
            // Asked whether the session may end: it may, and the program ends with it, here
            // and now, whatever it is in the middle of.
            case WM_QUERYENDSESSION:
                self->endSession();
                return TRUE;
            case WM_ENDSESSION:
                // A zero wParam means the end of the session was called off, so nothing ends.
                if (wp) self->endSession();
                return 0;
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }

    // A console's close, log-off or shutdown, on a thread of the system's: the loop does the
    // work; the system ends the process once this returns, so it waits (a little) for it.
    static BOOL WINAPI consoleHandler(DWORD event) {
        EventLoop* loop = consoleTarget.load();
        // No registered loop: FALSE passes the event on to the next handler.
        if (!loop) return FALSE;
        Impl* d = loop->d_.get();
        ::PostMessageW(d->window, WM_ENDSESSION, TRUE, 0);
        ::WaitForSingleObject(d->sessionDone, 4000);
        // Ctrl+C and Ctrl+Break count as handled, so the process goes on; for close, log-off and
        // shutdown FALSE leaves the process to the default handler.
        return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
    }
};

EventLoop::EventLoop() : d_(std::make_unique<Impl>()) {
    // Registers the class once per process; if that fails, this and every later loop has no window
    // and ok() is false.
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = Impl::proc;
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.lpszClassName = kMainClass;
        return ::RegisterClassW(&c) != 0;
    }();
    if (!registered) return;
    // A top-level window (not a message-only one): the session's end is told to those.
    d_->window = ::CreateWindowExW(0, kMainClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), d_.get());
}

EventLoop::~EventLoop() {
    EventLoop* self = this;
    // Clears the console target only while it still points at this loop.
    consoleTarget.compare_exchange_strong(self, nullptr);
    if (d_->window) {
        // The tasks still queued go with the window.
        MSG msg;
        // Deletes the queued task functions without running them.
        while (::PeekMessageW(&msg, d_->window, kTask, kTask, PM_REMOVE))
            delete reinterpret_cast<std::function<void()>*>(msg.lParam);
        ::DestroyWindow(d_->window);
    }
    ::CloseHandle(d_->sessionDone);
}

bool EventLoop::ok() const { return d_->window != nullptr; }

void EventLoop::post(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    // A failed post would leave the function with no one to free it, so it is deleted here and the
    // task is dropped.
    if (!d_->window || !::PostMessageW(d_->window, kTask, 0, reinterpret_cast<LPARAM>(heap)))
        delete heap;
}

void EventLoop::startTimer(int id, std::chrono::milliseconds after, std::function<void()> fired) {
    const auto key = static_cast<UINT_PTR>(id);
    d_->timers[key] = std::move(fired);
    // Clamped to the system's timer range: 0 ms becomes USER_TIMER_MINIMUM (10 ms). Starting an id
    // again replaces its callback and restarts its timer.
    const long long ms = std::max<long long>(USER_TIMER_MINIMUM, after.count());
    ::SetTimer(d_->window, key, static_cast<UINT>(std::min<long long>(ms, USER_TIMER_MAXIMUM)),
               nullptr);
}

void EventLoop::stopTimer(int id) {
    const auto key = static_cast<UINT_PTR>(id);
    ::KillTimer(d_->window, key);
    d_->timers.erase(key);
}

void EventLoop::onEndOfSession(std::function<void()> handler) {
    d_->endOfSession = std::move(handler);
    // The last loop to call this becomes the console target.
    consoleTarget.store(this);
    ::SetConsoleCtrlHandler(Impl::consoleHandler, TRUE);
}

int EventLoop::run() {
    MSG msg;
    BOOL got;
    while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        if (win32::translateForDialog(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    // GetMessageW gives 0 on WM_QUIT, whose wParam is the exit code, and -1 on error, which gives
    // 1.
    return got == 0 ? static_cast<int>(msg.wParam) : 1;
}

void EventLoop::processPending() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (win32::translateForDialog(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

void EventLoop::quit(int code) { ::PostQuitMessage(code); }

void* EventLoop::nativeWindow() const { return d_->window; }

}  // namespace tw::platform
