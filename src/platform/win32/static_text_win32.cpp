// The static texts of a dialog: the status line among them, painted at once
// but at most once per screen refresh, and what the program put in them.

#include "platform/gui_common.h"
#include "platform/win32/window_win32.h"

#include <algorithm>

namespace gui {
namespace {

constexpr int kDefaultPaintIntervalMs = 16;

LONGLONG counterNow()
{
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

std::string windowText(HWND window)
{
    const int length = ::GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    const int copied = ::GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

} // namespace

LONGLONG win32::paintInterval()
{
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    int rate = 0;
    if (const HDC screen = ::GetDC(nullptr)) {
        rate = ::GetDeviceCaps(screen, VREFRESH);
        ::ReleaseDC(nullptr, screen);
    }
    if (rate > 1 && rate <= 1000) return frequency.QuadPart / rate;
    return frequency.QuadPart * kDefaultPaintIntervalMs / 1000;
}

void Dialog::Window::setText(int id, const std::string& bytes)
{
    const HWND control = ::GetDlgItem(hwnd, id);
    if (!control) return;
    if (!staticTextIds.count(id) || !::IsWindowVisible(hwnd)) {
        heldTexts.erase(id);
        ::SetWindowTextA(control, bytes.c_str());
        return;
    }
    // A status line may change thousands of times inside one handler while no
    // message loop runs: paint at once, but at most once per screen refresh,
    // and hold the rest back for the flush.
    const LONGLONG now = counterNow();
    if (paintedOnce && now - lastPaint < interval) {
        heldTexts[id] = bytes;
        return;
    }
    heldTexts.erase(id);
    ::SetWindowTextA(control, bytes.c_str());
    ::UpdateWindow(control);
    lastPaint = now;
    paintedOnce = true;
}

std::string Dialog::Window::text(int id) const
{
    const auto held = heldTexts.find(id);
    if (held != heldTexts.end()) return held->second;
    const HWND control = ::GetDlgItem(hwnd, id);
    return control ? windowText(control) : std::string();
}

void Dialog::Window::flushTexts()
{
    if (heldTexts.empty() || !hwnd) return;
    const bool paint = current.message != WM_PAINT;
    for (const auto& [id, bytes] : heldTexts) {
        const HWND control = ::GetDlgItem(hwnd, id);
        if (!control) continue;
        ::SetWindowTextA(control, bytes.c_str());
        if (paint) ::UpdateWindow(control);
    }
    heldTexts.clear();
    lastPaint = counterNow();
    paintedOnce = true;
}

std::vector<std::string> common::programTexts(const Dialog::Window& window)
{
    std::vector<std::string> shown;
    for (const int id : window.staticTextIds) {
        const std::string bytes = window.text(id);
        const auto initial = window.initialTexts.find(id);
        if (!bytes.empty() && (initial == window.initialTexts.end() || bytes != initial->second))
            shown.push_back(screenText(bytes));
    }
    return shown;
}

void win32::flushAllTexts()
{
    for (Dialog* dialog : common::activeDialogs())
        if (Dialog::Window* window = dialog->window()) window->flushTexts();
}

} // namespace gui
