// A message or command handler that runs out of memory (std::bad_alloc):
// the message ends there, an ERROR line is logged and the user is told in
// one box, and the program goes on with the next message. A window whose
// creation runs out of memory is not made, and a paint that runs out is
// not asked for again; neither puts up a box.
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/window/cmd_target.h"
#include "platform/win/window/message_queue.h"
#include "platform/win/window/window_system.h"
#include "platform/win/window/wnd.h"
#include "testkit/log_lines.h"

#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace handler_memory_test {

constexpr UINT kFailing = WM_APP + 7;   // its handler runs out of memory
constexpr UINT kAfter = WM_APP + 8;     // the next message, recorded
constexpr UINT kCommand = 40100;        // a command whose handler runs out
constexpr UINT_PTR kTimer = 5;

const std::string kTold = win::WindowSystem::kOutOfMemoryText;

class Hungry : public CWnd {
public:
    std::vector<UINT> handled;  // the messages that ran to their end
    int paints = 0;
    bool failCreate = false;
    bool failPaint = false;

    BOOL CreateTop()
    {
        return CreateEx(0, nullptr, "hungry", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 120, 80}, nullptr, 0);
    }
    LRESULT OnFailing(WPARAM, LPARAM) { throw std::bad_alloc(); }
    LRESULT OnAfter(WPARAM, LPARAM)
    {
        handled.push_back(kAfter);
        return 7;
    }
    void OnCommandOutOfMemory() { throw std::bad_alloc(); }
    void OnTimer(UINT_PTR) override { throw std::bad_alloc(); }
    int OnCreate(LPCREATESTRUCT cs) override
    {
        if (failCreate) throw std::bad_alloc();
        return CWnd::OnCreate(cs);
    }
    void OnPaint() override
    {
        ++paints;
        if (failPaint) throw std::bad_alloc();
        CWnd::OnPaint();
    }
    const win::MessageMap* GetMessageMap() const override
    {
        static const win::MessageMap map(CWnd::GetMessageMap(),
                                         {
                                             win::on::Message(kFailing, &Hungry::OnFailing),
                                             win::on::Message(kAfter, &Hungry::OnAfter),
                                             win::on::Command(kCommand, &Hungry::OnCommandOutOfMemory),
                                         });
        return &map;
    }
};

class HandlerMemoryTest : public WinTest {};

// However the failing handler is reached, the user is told once, the log
// says which message, and the next message is handled.
TEST_F(HandlerMemoryTest, AHandlerOutOfMemoryIsToldAndTheLoopGoesOn)
{
    struct Case {
        const char* how;
        UINT logged;  // the message named in the log
        std::function<void(Hungry&)> deliver;
    };
    const Case cases[] = {
        {"a posted message", kFailing, [](Hungry& w) { w.PostMessage(kFailing); }},
        {"a sent message", kFailing, [](Hungry& w) { EXPECT_EQ(w.SendMessage(kFailing), 0); }},
        {"a menu command", WM_COMMAND, [](Hungry& w) { w.PostMessage(WM_COMMAND, MAKEWPARAM(kCommand, 0)); }},
        {"a timer", WM_TIMER,
         [](Hungry& w) {
             // One tick: the clock stands still afterwards.
             win::Clock::UseManual(true);
             w.SetTimer(kTimer, 100);
             win::Clock::Advance(100);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Hungry window;
        ASSERT_TRUE(window.CreateTop());
        Prompter().ExpectMessageBox(kTold, IDOK);
        const size_t toldBefore = Prompter().MessageBoxes().size();
        testkit::CaptureLog();
        c.deliver(window);
        ASSERT_TRUE(win::PumpUntil([&] { return Prompter().MessageBoxes().size() > toldBefore; }, 30000))
            << "the user was not told";
        window.KillTimer(kTimer);
        window.PostMessage(kAfter);
        ASSERT_TRUE(win::PumpUntil([&] { return !window.handled.empty(); }, 30000)) << "the loop stopped";
        const std::string log = testkit::CapturedLog();
        char logged[80];
        std::snprintf(logged, sizeof logged, "the handler of message 0x%04X ran out of memory", c.logged);
        EXPECT_NE(log.find(std::string("ERROR ") + "WindowSystem::Call " + logged), std::string::npos) << log;
        EXPECT_EQ(Prompter().MessageBoxes().size(), toldBefore + 1) << "one box";
        EXPECT_EQ(Prompter().MessageBoxes().back().text, kTold);
        EXPECT_TRUE(::IsWindow(window.m_hWnd));
        EXPECT_EQ(window.SendMessage(kAfter), 7) << "the window answers as before";
        window.DestroyWindow();
    }
}

// A window whose creation runs out of memory is not made (its maker says
// so); the runtime puts up no box of its own (the prompter fails the test
// on one). A window made afterwards is made.
TEST_F(HandlerMemoryTest, ACreationOutOfMemoryMakesNoWindowAndNoBox)
{
    const size_t windowsBefore = win::WindowSystem::Get().AllWindows().size();
    Hungry failing;
    failing.failCreate = true;
    EXPECT_FALSE(failing.CreateTop());
    EXPECT_EQ(failing.m_hWnd, nullptr);
    EXPECT_EQ(win::WindowSystem::Get().AllWindows().size(), windowsBefore);
    EXPECT_TRUE(Prompter().MessageBoxes().empty());

    Hungry made;
    EXPECT_TRUE(made.CreateTop());
    made.DestroyWindow();
}

// A paint that runs out of memory is not asked for again (a box over the
// window would bring the paint back without end), and the window goes on
// answering.
TEST_F(HandlerMemoryTest, APaintOutOfMemoryIsNotAskedForAgain)
{
    Hungry window;
    window.failPaint = true;
    ASSERT_TRUE(window.CreateTop());
    window.Invalidate(TRUE);
    ASSERT_TRUE(win::PumpUntil([&] { return window.paints > 0; }, 30000));
    window.PostMessage(kAfter);
    ASSERT_TRUE(win::PumpUntil([&] { return !window.handled.empty(); }, 30000));
    win::PumpPendingMessages();
    EXPECT_EQ(window.paints, 1);
    EXPECT_TRUE(Prompter().MessageBoxes().empty());
    window.DestroyWindow();
}

// A prompter whose box, while it is up, has a message run whose handler
// runs out of memory too (as a timer or a paint would under the box).
class BusyPrompter : public win::ScriptedPrompter {
public:
    using win::ScriptedPrompter::ScriptedPrompter;
    Hungry* window = nullptr;
    int MessageBox(const win::MessageBoxRequest& request) override
    {
        if (window) window->SendMessage(kFailing);
        return win::ScriptedPrompter::MessageBox(request);
    }
};

// While the box is up, further handlers out of memory are logged only: the
// boxes do not pile up.
TEST_F(HandlerMemoryTest, FailuresUnderTheBoxAreLoggedOnly)
{
    Hungry window;
    ASSERT_TRUE(window.CreateTop());
    BusyPrompter prompter([](const std::string& what) { ADD_FAILURE() << "unscripted question: " << what; });
    prompter.window = &window;
    prompter.ExpectMessageBox(kTold, IDOK);
    win::SetPrompter(&prompter);
    testkit::CaptureLog();
    window.SendMessage(kFailing);
    const std::string log = testkit::CapturedLog();
    win::SetPrompter(&Prompter());
    EXPECT_EQ(prompter.MessageBoxes().size(), 1u);
    EXPECT_TRUE(prompter.Unused().empty());
    size_t lines = 0;
    for (size_t at = log.find("ran out of memory"); at != std::string::npos; at = log.find("ran out of memory", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
    window.DestroyWindow();
}

}  // namespace handler_memory_test
