/*
 * Builds a notice window on Windows: a dialog made from an empty in-memory template, then filled
 * with a centred static text and an OK button placed at the pixel positions of a NoticeLayout.
 * NoticeFont measures text with the same bold font that the text control draws with, so widths and
 * line heights taken from it match what appears on screen. When the layout says the text scrolls,
 * the text sits inside a custom child frame with a vertical scroll bar and is moved up by the
 * scroll position. Key presses pass through preTranslate, which is registered with
 * win32::setActiveDialog, and the OK button is the only way to end a notice: it calls the owner's
 * onOk, while closing, Escape and the window menu are refused. The window is created hidden;
 * show() places, raises and focuses it, and hide() or the destructor unregisters it.
 */
#include "common/platform/notice_window.h"

#include <windows.h>

#include <algorithm>

#include "common/platform/win32/dialogs.h"

namespace tw::platform {

namespace {

// IDOK is the id that Enter produces through the default button, so keyboard and mouse presses of
// OK both arrive as the same WM_COMMAND.
constexpr int kOkId = IDOK;
constexpr int kTextId = 100;
// The window class of the scrolling frame, registered once by registerViewClass.
constexpr wchar_t kViewClass[] = L"TellwickNoticeView";

// Copies the UTF-16 units one by one into wchar_t without converting them; this relies on wchar_t
// and char16_t having the same size, which wide.cpp asserts.
std::wstring wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

HFONT makeFont() {
    HDC screen = ::GetDC(nullptr);
    // A 10-point size at the screen's vertical DPI. At 96 DPI, MulDiv(10, 96, 72) gives 13, so the
    // height is -13; a negative height asks GDI for the character height rather than the cell
    // height.
    const int height = -::MulDiv(10, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    ::ReleaseDC(nullptr, screen);
    return ::CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_SWISS, L"Arial");
}

}  // namespace

// ---- The font ---------------------------------------------------------------------------------

struct NoticeFont::Impl {
    HFONT font = makeFont();
    // A memory DC compatible with the screen, kept for the font's whole lifetime so that width()
    // can measure text without any window.
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = nullptr;
    int lineHeight = 0;
    // The font is selected before the metrics are read, so lineHeight is this font's tmHeight. The
    // previously selected object is kept so that it can be put back before the DC and the font are
    // deleted.
    Impl() {
        old = ::SelectObject(dc, font);
        TEXTMETRICW tm{};
        ::GetTextMetricsW(dc, &tm);
        lineHeight = tm.tmHeight;
    }
    // The font is deselected first because a font that is still selected into a DC should not be
    // deleted.
    ~Impl() {
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
        ::DeleteObject(font);
    }
};

NoticeFont::NoticeFont() : d_(std::make_unique<Impl>()) {}
NoticeFont::~NoticeFont() = default;

int NoticeFont::width(std::u16string_view text) const {
    // Empty text measures 0 without calling GDI.
    if (text.empty()) return 0;
    // Measured as the static control draws a line: ampersands as they are, tabs expanded.
    const std::wstring w = wide(text);
    // With DT_CALCRECT, DrawTextW draws nothing and only widens this rectangle to fit the text, so
    // right - left is the width in pixels.
    RECT r{0, 0, 0, 0};
    ::DrawTextW(d_->dc, w.c_str(), static_cast<int>(w.size()), &r,
                DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
    return r.right - r.left;
}

int NoticeFont::lineHeight() const { return d_->lineHeight; }

// Handed out as void* so that callers need no Win32 types; NoticeWindow casts it back to HFONT.
void* NoticeFont::nativeFont() const { return d_->font; }

// Reports the screen size in pixels, the work area (the screen without the taskbar and docked
// bars) or the whole screen when the system does not report one, and the width of a vertical
// scroll bar, so that a notice can be laid out before it exists.
ScreenMetrics screenMetrics() {
    ScreenMetrics m;
    m.screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
    m.screenHeight = ::GetSystemMetrics(SM_CYSCREEN);
    RECT work{};
    if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        m.availableWidth = work.right - work.left;
        m.availableHeight = work.bottom - work.top;
    } else {
        m.availableWidth = m.screenWidth;
        m.availableHeight = m.screenHeight;
    }
    m.scrollBarWidth = ::GetSystemMetrics(SM_CXVSCROLL);
    return m;
}

// ---- The window -------------------------------------------------------------------------------

struct NoticeWindow::Impl {
    NoticeLayout layout;
    std::function<void()> onOk;
    // Asked on every key press in the window, with true when the key is Enter or Space. Its answer
    // matters only for those two keys, where false refuses the press.
    KeyFilter keyFilter;
    HWND dialog = nullptr;
    HWND view = nullptr;  // the scrolling frame around a text too tall for the screen
    HWND text = nullptr;
    HWND ok = nullptr;
    // How many pixels the text is moved up inside view; scrollTo keeps it within
    // 0..textHeight-viewHeight.
    int scrollPos = 0;
    WPARAM swallowed = 0;  // a key whose press was refused: its release is refused too

    // The average height of one line, never below 1, so that a scroll step always moves. For
    // example, textHeight 130 over 10 lines gives 13, and an empty line list divides by 1.
    int lineHeight() const {
        return std::max(1, layout.textHeight / std::max(1, static_cast<int>(layout.lines.size())));
    }
    static INT_PTR CALLBACK dialogProc(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK viewProc(HWND, UINT, WPARAM, LPARAM);
    bool preTranslate(MSG& msg);
    void scrollTo(int pos);
    bool scrollByKey(WPARAM key);
};

namespace {

// The window's dialog template: a popup with a title bar, a dialog's frame (not resizable),
// and no window menu, hence no buttons in the title bar. No controls: they come afterwards,
// sized in pixels.
struct Template {
    DLGTEMPLATE dialog;
    // These three zero words follow the DLGTEMPLATE and mean no menu, the default dialog class and
    // an empty title. Because cdit stays 0, no item entries follow them.
    WORD menu = 0;
    WORD windowClass = 0;
    WORD title = 0;
};

// Registers the class on the first call only, and a failed registration is never retried. In that
// case CreateWindowExW fails and view stays null, so scrollTo does nothing.
void registerViewClass() {
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = NoticeWindow::Impl::viewProc;
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // COLOR_BTNFACE + 1 is the system-colour brush convention, which gives the frame the same
        // face colour as the dialog.
        c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        c.lpszClassName = kViewClass;
        return ::RegisterClassW(&c) != 0;
    }();
    (void)registered;
}

// Lines are joined with CRLF, the line break that a static control shows. No break follows the
// last line, and an empty list gives an empty string.
std::wstring joinedLines(const std::vector<std::u16string>& lines) {
    std::wstring out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += L"\r\n";
        out += wide(lines[i]);
    }
    return out;
}

}  // namespace

// The Impl pointer arrives as WM_INITDIALOG's lParam and is kept in DWLP_USER. Messages that come
// before it find self null and get the default dialog handling.
INT_PTR CALLBACK NoticeWindow::Impl::dialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            ::SetWindowLongPtrW(hwnd, DWLP_USER, lp);
            return FALSE;  // the focus is set by show()
        case WM_COMMAND:
            if (LOWORD(wp) == kOkId && self && self->onOk) {
                // Called last: the owner may destroy the window from inside.
                const auto onOk = self->onOk;
                onOk();
            }
            // IDCANCEL (Escape, a close request) and everything else: nothing happens.
            return TRUE;
        case WM_CLOSE:
            return TRUE;  // only OK ends a message
        // Refuses the window-menu commands by reporting them as handled: close, opening the menu
        // by keyboard or mouse, minimise, maximise and resize. The mask drops the low four bits
        // that Windows uses internally.
        case WM_SYSCOMMAND:
            switch (wp & 0xFFF0) {
                case SC_CLOSE:
                case SC_KEYMENU:
                case SC_MOUSEMENU:
                case SC_MINIMIZE:
                case SC_MAXIMIZE:
                case SC_SIZE:
                    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
                    return TRUE;
            }
            return FALSE;
        case WM_MOUSEWHEEL:
            if (self && self->view) {
                // Only whole notches count: a delta of 240 gives 2 and moves the text 6 lines back
                // toward the top, while a fine-wheel delta below 120 gives 0 and does nothing.
                const int notches = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
                self->scrollTo(self->scrollPos - 3 * notches * self->lineHeight());
                return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

// The Impl pointer comes through CreateWindowExW's last argument and is stored at WM_NCCREATE, so
// messages before that one see self null.
LRESULT CALLBACK NoticeWindow::Impl::viewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Impl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    // Each scroll-bar action becomes a new position that goes through scrollTo for clamping. For
    // example, SB_BOTTOM's nMax of textHeight - 1 is brought down to textHeight - viewHeight.
    if (msg == WM_VSCROLL && self) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        ::GetScrollInfo(hwnd, SB_VERT, &si);
        int pos = si.nPos;
        const int line = self->lineHeight();
        switch (LOWORD(wp)) {
            case SB_LINEUP: pos -= line; break;
            case SB_LINEDOWN: pos += line; break;
            case SB_PAGEUP: pos -= static_cast<int>(si.nPage); break;
            case SB_PAGEDOWN: pos += static_cast<int>(si.nPage); break;
            case SB_THUMBTRACK:
            // nTrackPos, filled in because of SIF_ALL, holds the full 32-bit thumb position, where
            // the message's high word would cut it to 16 bits.
            case SB_THUMBPOSITION: pos = si.nTrackPos; break;
            case SB_TOP: pos = 0; break;
            case SB_BOTTOM: pos = si.nMax; break;
        }
        self->scrollTo(pos);
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Clamps the position first; for example, textHeight 500 with viewHeight 300 allows 0..200. It
// then moves both the scroll box and the text control, which is shifted up by pos so that the
// frame's clipping shows the matching part of the text. Without a view nothing happens.
void NoticeWindow::Impl::scrollTo(int pos) {
    if (!view) return;
    const int maxPos = std::max(0, layout.textHeight - layout.viewHeight);
    pos = std::clamp(pos, 0, maxPos);
    scrollPos = pos;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_POS;
    si.nPos = pos;
    ::SetScrollInfo(view, SB_VERT, &si, TRUE);
    ::SetWindowPos(text, nullptr, 0, -pos, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Arrow keys move one line, Page Up and Page Down move one view height, and Home and End go to the
// ends, End's textHeight being clamped by scrollTo. Any other key returns false and is handled
// normally.
bool NoticeWindow::Impl::scrollByKey(WPARAM key) {
    const int line = lineHeight();
    switch (key) {
        case VK_UP: scrollTo(scrollPos - line); return true;
        case VK_DOWN: scrollTo(scrollPos + line); return true;
        case VK_PRIOR: scrollTo(scrollPos - layout.viewHeight); return true;
        case VK_NEXT: scrollTo(scrollPos + layout.viewHeight); return true;
        case VK_HOME: scrollTo(0); return true;
        case VK_END: scrollTo(layout.textHeight); return true;
    }
    return false;
}

bool NoticeWindow::Impl::preTranslate(MSG& msg) {
    // Returning true consumes the message before it is dispatched; messages for windows outside
    // the dialog are left untouched.
    if (!dialog || (msg.hwnd != dialog && !::IsChild(dialog, msg.hwnd))) return false;
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
        // These are the keys that would press OK: Enter through the default button and Space
        // through the focused button.
        const bool pressesOk = msg.wParam == VK_RETURN || msg.wParam == VK_SPACE;
        const bool taken = keyFilter ? keyFilter(pressesOk) : pressesOk;
        // A refused press is eaten and remembered, so that its WM_CHAR and WM_KEYUP are eaten too
        // by the branch below.
        if (pressesOk && !taken) {
            swallowed = msg.wParam;
            return true;
        }
        // Any other press, or an accepted OK key, forgets the remembered key.
        swallowed = 0;
        if (view && scrollByKey(msg.wParam)) return true;
        // IsDialogMessageW would turn Escape into IDCANCEL; consuming it here keeps it from ever
        // arriving.
        if (msg.wParam == VK_ESCAPE) return true;
    } else if ((msg.message == WM_KEYUP || msg.message == WM_CHAR) && swallowed != 0 &&
               (msg.wParam == swallowed || (swallowed == VK_RETURN && msg.wParam == L'\r') ||
                (swallowed == VK_SPACE && msg.wParam == L' '))) {
        // A WM_CHAR can come between the press and the release, so only the release ends the
        // swallowing. A WM_CHAR matches by its character: '\r' for Enter and ' ' for Space.
        if (msg.message == WM_KEYUP) swallowed = 0;
        return true;
    }
    // Enter presses the default button, Tab moves between the controls.
    return ::IsDialogMessageW(dialog, &msg) != 0;
}

// Builds the whole window hidden. If the dialog cannot be created, it stops with dialog null,
// which show, setTitle, hide and the destructor all check.
NoticeWindow::NoticeWindow(const NoticeLayout& layout, const std::u16string& title,
                           const NoticeFont& font, std::function<void()> onOk, KeyFilter keyFilter)
    : d_(std::make_unique<Impl>()) {
    Impl& d = *d_;
    d.layout = layout;
    d.onOk = std::move(onOk);
    d.keyFilter = std::move(keyFilter);

    // The zero-initialised template holds no controls, no title and the default class. Its x and y
    // are in dialog units, and the window is placed in pixels further down.
    Template t{};
    t.dialog.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFOREGROUND;
    t.dialog.dwExtendedStyle = WS_EX_TOPMOST | WS_EX_DLGMODALFRAME;
    t.dialog.x = 10;
    t.dialog.y = 10;
    // The heap Impl's address reaches dialogProc as WM_INITDIALOG's lParam. The destructor
    // destroys the window before the Impl is freed.
    d.dialog = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), &t.dialog, nullptr,
                                            Impl::dialogProc, reinterpret_cast<LPARAM>(&d));
    if (!d.dialog) return;
    ::SetWindowTextW(d.dialog, wide(title).c_str());
    const HFONT hfont = static_cast<HFONT>(font.nativeFont());
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);

    // The text: a static control, every line centred, "&" drawn as it is.
    HWND textParent = d.dialog;
    int textX = layout.viewX, textY = layout.viewY;
    // In a scrolling layout, the text goes at 0,0 inside a frame of the view's size, with a scroll
    // range of textHeight pixels and a page of viewHeight. Otherwise the text sits directly in the
    // dialog at the view's position.
    if (layout.scrolls) {
        registerViewClass();
        d.view = ::CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL,
                                   layout.viewX, layout.viewY, layout.viewWidth, layout.viewHeight,
                                   d.dialog, nullptr, instance, &d);
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMin = 0;
        // nMax is inclusive, so 0..textHeight-1 spans exactly textHeight pixels.
        si.nMax = layout.textHeight - 1;
        si.nPage = static_cast<UINT>(layout.viewHeight);
        si.nPos = 0;
        ::SetScrollInfo(d.view, SB_VERT, &si, TRUE);
        textParent = d.view;
        textX = 0;
        textY = 0;
    }
    // The text control always gets the full textHeight, so in a scrolling layout it reaches past
    // the frame and the frame clips it.
    d.text = ::CreateWindowExW(0, L"STATIC", joinedLines(layout.lines).c_str(),
                               WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX, textX, textY,
                               layout.textWidth, layout.textHeight, textParent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), instance,
                               nullptr);
    ::SendMessageW(d.text, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), FALSE);

    // OK, the default button.
    d.ok = ::CreateWindowExW(0, L"BUTTON", L"OK",
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                             layout.buttonX, layout.buttonY, 90, 25, d.dialog,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOkId)), instance,
                             nullptr);
    ::SendMessageW(d.ok, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)),
                   FALSE);
    ::SendMessageW(d.dialog, DM_SETDEFID, kOkId, 0);

    // The client area exactly as laid out.
    RECT outer{0, 0, layout.innerWidth, layout.innerHeight};
    ::AdjustWindowRectEx(&outer, static_cast<DWORD>(::GetWindowLongPtrW(d.dialog, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(d.dialog, GWL_EXSTYLE)));
    ::SetWindowPos(d.dialog, nullptr, 10, 10, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    // The key filter is registered under the Impl's address; hide() and the destructor clear it
    // under the same address.
    win32::setActiveDialog(&d, [&d](MSG& msg) { return d.preTranslate(msg); });
}

// Unregisters the key filter and destroys the window, both before d_ frees the Impl.
NoticeWindow::~NoticeWindow() {
    win32::clearActiveDialog(d_.get());
    if (d_->dialog) ::DestroyWindow(d_->dialog);
}

// Hides the window without destroying it. onOk is dropped, so an OK command that arrives later
// reaches no owner.
void NoticeWindow::hide() {
    win32::clearActiveDialog(d_.get());
    d_->onOk = nullptr;
    if (d_->dialog) ::ShowWindow(d_->dialog, SW_HIDE);
}

void NoticeWindow::show() {
    HWND w = d_->dialog;
    if (!w) return;
    // Centred on the primary screen by its outer frame; a frame larger than the screen starts
    // at the screen's edge.
    RECT r{};
    ::GetWindowRect(w, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
    // On a 1920x1080 screen, a 400x200 frame goes to 760,440; a frame 1200 pixels tall gets y 0.
    const int x = (sw - std::min(width, sw)) / 2, y = (sh - std::min(height, sh)) / 2;
    ::SetWindowPos(w, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    ::SetForegroundWindow(w);
    ::SetFocus(d_->ok);
    // A display in power saving wakes for the message.
    ::SendMessageW(w, WM_SYSCOMMAND, SC_MONITORPOWER, static_cast<LPARAM>(-1));
}

void NoticeWindow::setTitle(const std::u16string& title) {
    if (d_->dialog) ::SetWindowTextW(d_->dialog, wide(title).c_str());
}

// The dialog's HWND, or null when creation failed.
void* NoticeWindow::nativeWindow() const { return d_->dialog; }

}  // namespace tw::platform
