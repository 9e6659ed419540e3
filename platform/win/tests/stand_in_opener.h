// A stand-in for the desktop's opener, xdg-open, for the tests of what the
// program says when the desktop cannot show a page. While a request is made
// the stand-in's folder is all the PATH holds (so a folder without one means
// no opener at all); the stand-in notes its process id and what it was
// given, waits until the test lets it go (a minute at most) and then ends
// as told. The waits pump the user-interface thread's messages, so that what
// the program does meanwhile and once the opener has ended happens.
#pragma once

#include "platform/win/window/prompter.h"
#include "platform/win/window/wnd.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace wintest {

class StandInOpener {
public:
    // `end` is the shell line it ends with ("exit 4", "kill -9 $$"); null
    // leaves the folder without an opener.
    StandInOpener(const std::string& folder, const char* end)
        : m_folder(folder), m_noted(folder + "/started"), m_release(folder + "/release"), m_there(end != nullptr)
    {
        std::filesystem::create_directories(folder);
        if (!end) return;
        std::ofstream(folder + "/xdg-open") << "#!/bin/sh\nPATH=/usr/bin:/bin\necho \"$$ $1\" > '" << m_noted
                                            << ".part' && mv '" << m_noted << ".part' '" << m_noted
                                            << "'\ni=0\nwhile [ ! -e '" << m_release
                                            << "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                            << end << "\n";
        std::filesystem::permissions(folder + "/xdg-open", std::filesystem::perms::owner_all);
    }

    // Makes the request `ask` with the stand-in's folder alone on the PATH
    // and follows the opener to its end: nothing is said while it runs;
    // once it is let go a box comes when `boxed`, and none has come once it
    // has ended otherwise. Without an opener a box comes at once.
    testing::AssertionResult AskAndFollow(const std::function<void()>& ask, const win::ScriptedPrompter& prompter,
                                          bool boxed) const
    {
        const size_t before = prompter.MessageBoxes().size();
        auto boxes = [&] { return prompter.MessageBoxes().size() - before; };
        const char* saved = std::getenv("PATH");
        const std::string path = saved ? saved : "";
        setenv("PATH", m_folder.c_str(), 1);
        ask();
        setenv("PATH", path.c_str(), 1);
        if (!m_there) {
            if (boxes() == 1) return testing::AssertionSuccess();
            return testing::AssertionFailure() << boxes() << " boxes without an opener, not one at once";
        }
        if (!win::PumpUntil([&] { return std::filesystem::exists(m_noted); }, 30000))
            return testing::AssertionFailure() << "the opener did not start";
        win::PumpPendingMessages();
        if (boxes() != 0) return testing::AssertionFailure() << "a box before the opener ended";
        std::ofstream(m_release) << "go";
        if (boxed) {
            if (!win::PumpUntil([&] { return boxes() > 0; }, 30000))
                return testing::AssertionFailure() << "no box when the opener ended";
        } else {
            const std::string noted = testkit::ReadText(m_noted);
            const std::string process = "/proc/" + noted.substr(0, noted.find(' '));
            if (!win::PumpUntil([&] { return !std::filesystem::exists(process); }, 30000))
                return testing::AssertionFailure() << "the opener did not end";
            win::PumpPendingMessages();
        }
        if (boxes() != (boxed ? 1u : 0u)) return testing::AssertionFailure() << boxes() << " boxes after the opener ended";
        return testing::AssertionSuccess();
    }

    // What the opener was given, once it has started.
    std::string Given() const
    {
        const std::string noted = testkit::ReadText(m_noted);
        const size_t blank = noted.find(' ');
        return blank == std::string::npos ? std::string() : noted.substr(blank + 1, noted.find('\n') - blank - 1);
    }

private:
    std::string m_folder, m_noted, m_release;
    bool m_there;
};

}  // namespace wintest
