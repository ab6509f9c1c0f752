#include <gtest/gtest.h>

#include <string>

#include "tray_events.h"

namespace pelmiran {
namespace {

// Records the operations in order; each question can be made to fail.
struct FakeWindow final : TrayWindow {
    std::optional<bool> visible = true;
    std::optional<bool> minimized = false;
    bool fail_all = false;
    std::string calls;

    bool op(const char* name) {
        calls += calls.empty() ? name : std::string(",") + name;
        return !fail_all;
    }
    bool show() override { return op("show"); }
    bool hide() override { return op("hide"); }
    bool unminimize() override { return op("unminimize"); }
    bool focus() override { return op("focus"); }
    std::optional<bool> is_visible() override { return visible; }
    std::optional<bool> is_minimized() override { return minimized; }
};

constexpr const char* kReveal = "show,unminimize,focus";

TEST(TrayIcon, ALeftReleaseTogglesTheWindowByItsState) {
    struct Case {
        std::optional<bool> visible, minimized;
        const char* calls;
    } cases[] = {
        {true, false, "hide"},          {false, false, kReveal},      {true, true, kReveal},
        {std::nullopt, false, kReveal}, {true, std::nullopt, "hide"},
    };
    for (const auto& c : cases) {
        FakeWindow w;
        w.visible = c.visible;
        w.minimized = c.minimized;
        handle_tray_icon_event({}, &w);
        EXPECT_EQ(w.calls, c.calls);
    }
    // Two clicks: hidden, then back in front.
    FakeWindow w;
    handle_tray_icon_event({}, &w);
    w.visible = false;
    handle_tray_icon_event({}, &w);
    EXPECT_EQ(w.calls, std::string("hide,") + kReveal);
}

TEST(TrayIcon, EveryOtherEventIsIgnored) {
    using K = TrayIconEventKind;
    TrayIconEvent ignored[] = {
        {K::click, MouseButton::left, ButtonState::down},
        {K::click, MouseButton::right, ButtonState::up},
        {K::click, MouseButton::middle, ButtonState::up},
        {K::double_click, MouseButton::left, ButtonState::up},
        {K::enter, MouseButton::left, ButtonState::up},
        {K::move, MouseButton::left, ButtonState::up},
        {K::leave, MouseButton::left, ButtonState::up},
    };
    for (const auto& e : ignored) {
        FakeWindow w;
        handle_tray_icon_event(e, &w);
        EXPECT_EQ(w.calls, "");
    }
    handle_tray_icon_event({}, nullptr);  // no main window: nothing happens
}

TEST(TrayMenu, ItemsActOnTheMainWindowAndFailuresDoNotStopLaterSteps) {
    int quits = 0;
    auto quit = [&] { ++quits; };
    FakeWindow w;
    w.fail_all = true;
    handle_tray_menu_event("show", &w, quit);
    EXPECT_EQ(w.calls, kReveal);

    FakeWindow minimized;
    minimized.minimized = true;
    handle_tray_menu_event("hide", &minimized, quit);
    EXPECT_EQ(minimized.calls, "hide");

    FakeWindow other;
    for (const char* id : {"Show", "show ", "", "open"}) handle_tray_menu_event(id, &other, quit);
    handle_tray_menu_event("show", nullptr, quit);
    EXPECT_EQ(other.calls, "");
    EXPECT_EQ(quits, 0);
    handle_tray_menu_event("quit", nullptr, quit);
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace pelmiran
