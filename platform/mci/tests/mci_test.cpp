// The command interface as the sound preview uses it: aliases opened on
// files of the three device types, their state through set, play, stop and
// close, and the interface's answers to what it cannot do.
#include "platform/mci/mci.h"

#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class MciTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_wasSilent = mci::SetSilent(true);
        std::ofstream(m_dir.file("tone.wav")) << "RIFF";
        std::ofstream(m_dir.file("song.mid")) << "MThd";
        mciSendString("close all", nullptr, 0, nullptr);
        mci::ClearCommandLog();
    }
    void TearDown() override
    {
        mciSendString("close all", nullptr, 0, nullptr);
        mci::SetSilent(m_wasSilent);
        if (m_oldPath) setenv("PATH", m_oldPath->c_str(), 1);
    }
    // Sound on, through an ffplay of the test's own first on the PATH: it
    // writes its arguments, one a line, to Record() and its process id to
    // Pid(), then runs `then` ("exec sleep 30" sounds until stopped).
    void InstallPlayer(const std::string& then)
    {
        const std::string bin = m_dir.file("bin");
        std::filesystem::create_directories(bin);
        std::ofstream(bin + "/ffplay") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << Record() << ".tmp'\nmv '"
                                       << Record() << ".tmp' '" << Record() << "'\necho $$ > '" << Pid() << "'\n"
                                       << then << "\n";
        std::filesystem::permissions(bin + "/ffplay", std::filesystem::perms::owner_all);
        if (!m_oldPath) {
            m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
            setenv("PATH", (bin + ":" + *m_oldPath).c_str(), 1);
        }
        mci::SetSilent(false);
    }
    std::string Record() const { return m_dir.file("args.txt"); }
    std::string Pid() const { return m_dir.file("pid.txt"); }
    static MCIERROR Send(const std::string& command)
    {
        char answer[16] = "junk";
        const MCIERROR result = mciSendString(command.c_str(), answer, sizeof answer, nullptr);
        EXPECT_STREQ(answer, "") << command;
        return result;
    }

    testkit::TempDir m_dir;
    bool m_wasSilent = true;
    std::optional<std::string> m_oldPath;  // set while InstallPlayer's folder leads the PATH
};

using testkit::ReadText;

// Waits up to five seconds for `done`.
template <typename Done>
bool Eventually(Done done)
{
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The id of the player the stand-in ffplay recorded, once it has started.
pid_t StartedPlayer(const std::string& pidFile)
{
    if (!Eventually([&] { return !ReadText(pidFile).empty(); })) return 0;
    return static_cast<pid_t>(std::atoi(ReadText(pidFile).c_str()));
}

// The alias's state through its commands, and the player behind it: play
// starts one on the alias's file, stop ends it, and close ends one that is
// still sounding.
TEST_F(MciTest, AliasFollowsOpenSetPlayStopClose)
{
    InstallPlayer("exec sleep 30");
    const std::string wav = m_dir.file("tone.wav");
    ASSERT_EQ(Send("open \"" + wav + "\" type waveaudio alias QuorvaneMciSound"), 0u);
    auto state = mci::GetAlias("QuorvaneMciSound");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->file, wav);
    EXPECT_EQ(state->type, "waveaudio");
    EXPECT_FALSE(state->playing);
    EXPECT_FALSE(state->milliseconds);
    EXPECT_FALSE(std::filesystem::exists(Record())) << "open starts no player";

    EXPECT_EQ(Send("set QuorvaneMciSound time format milliseconds"), 0u);
    EXPECT_EQ(Send("play QuorvaneMciSound from 0"), 0u);
    state = mci::GetAlias("quorvanemcisound");  // aliases ignore case
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->milliseconds);
    EXPECT_TRUE(state->playing);
    const pid_t player = StartedPlayer(Pid());
    ASSERT_GT(player, 0) << "play started no player";
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Record()); }));
    EXPECT_EQ(ReadText(Record()), "-nodisp\n-autoexit\n-loglevel\nquiet\n" + wav + "\n");
    EXPECT_EQ(kill(player, 0), 0);

    EXPECT_EQ(Send("stop QuorvaneMciSound"), 0u);
    EXPECT_FALSE(mci::GetAlias("QuorvaneMciSound")->playing);
    EXPECT_NE(kill(player, 0), 0) << "stop left the player sounding";
    EXPECT_EQ(Send("open \"" + wav + "\" type waveaudio alias QuorvaneMciSound"), MCIERR_DUPLICATE_ALIAS);

    std::filesystem::remove(Pid());
    EXPECT_EQ(Send("play QuorvaneMciSound from 0"), 0u);
    const pid_t again = StartedPlayer(Pid());
    ASSERT_GT(again, 0);
    EXPECT_EQ(Send("close QuorvaneMciSound"), 0u);
    EXPECT_FALSE(mci::GetAlias("QuorvaneMciSound"));
    EXPECT_NE(kill(again, 0), 0) << "close left the player sounding";

    EXPECT_EQ(mci::CommandLog(),
              (std::vector<std::string>{"open \"" + wav + "\" type waveaudio alias QuorvaneMciSound",
                                        "set QuorvaneMciSound time format milliseconds",
                                        "play QuorvaneMciSound from 0", "stop QuorvaneMciSound",
                                        "open \"" + wav + "\" type waveaudio alias QuorvaneMciSound",
                                        "play QuorvaneMciSound from 0", "close QuorvaneMciSound"}));
}

TEST_F(MciTest, Answers)
{
    const std::string wav = m_dir.file("tone.wav"), mid = m_dir.file("song.mid");
    struct Case {
        std::string command;
        MCIERROR answer;
    };
    const Case cases[] = {
        {"play Nobody from 0", MCIERR_INVALID_DEVICE_NAME},
        {"stop Nobody", MCIERR_INVALID_DEVICE_NAME},
        {"set Nobody time format milliseconds", MCIERR_INVALID_DEVICE_NAME},
        {"close Nobody", MCIERR_INVALID_DEVICE_NAME},
        {"close all", 0},
        {"open \"" + wav + "\" type cdaudio alias A", MCIERR_INVALID_DEVICE_NAME},
        {"open \"" + m_dir.file("gone.wav") + "\" type waveaudio alias A", MCIERR_FILE_NOT_FOUND},
        {"open \"" + m_dir.path().string() + "\" type waveaudio alias A", MCIERR_FILE_NOT_FOUND},
        {"open \"" + wav + "\" type waveaudio", MCIERR_MISSING_PARAMETER},
        {"rewind A", MCIERR_UNRECOGNIZED_COMMAND},
        {"", MCIERR_UNRECOGNIZED_COMMAND},
        // The sequencer opens, but there is no player behind it.
        {"open \"" + mid + "\" type sequencer alias M", 0},
        {"set M time format milliseconds", 0},
        {"set M speed 2", MCIERR_UNRECOGNIZED_KEYWORD},
        {"play M from 0", MCIERR_NO_PLAYER},
        {"open \"" + wav + "\" type mpegvideo alias W", 0},
        {"play W from 0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Send(c.command), c.answer) << c.command;
    EXPECT_FALSE(mci::GetAlias("M")->playing);
    EXPECT_TRUE(mci::GetAlias("W")->playing);
    EXPECT_FALSE(mci::GetAlias("A"));
    EXPECT_EQ(Send("close all"), 0u);
    EXPECT_FALSE(mci::GetAlias("M"));
    EXPECT_FALSE(mci::GetAlias("W"));
    EXPECT_EQ(mciSendString(nullptr, nullptr, 0, nullptr), MCIERR_UNRECOGNIZED_COMMAND);
}

TEST_F(MciTest, PlaySoundPurgeStopsWhatItStarted)
{
    EXPECT_FALSE(PlaySoundA(m_dir.file("gone.wav").c_str(), nullptr, SND_FILENAME | SND_ASYNC));
    EXPECT_FALSE(mci::PlaySoundActive());
    ASSERT_TRUE(PlaySoundA(m_dir.file("tone.wav").c_str(), nullptr, SND_FILENAME | SND_ASYNC));
    EXPECT_TRUE(mci::PlaySoundActive());
    EXPECT_TRUE(PlaySoundA(nullptr, nullptr, SND_PURGE));
    EXPECT_FALSE(mci::PlaySoundActive());
    EXPECT_EQ(mci::CommandLog().back(), "PlaySoundA purge");
}

// With sound on, play starts ffplay with the file as one argument (no
// shell between), stop ends it, and a sound that ends by itself is no
// longer playing. An ffplay of the test's own on the PATH records what it
// was given.
TEST_F(MciTest, SoundPlaysThroughFfplay)
{
    const std::string wav = m_dir.file("a \"b\" $(x).wav");
    std::ofstream(wav) << "RIFF";
    InstallPlayer("exec sleep 30");
    ASSERT_EQ(Send("open \"" + wav + "\" type waveaudio alias S"),
              MCIERR_UNRECOGNIZED_KEYWORD);  // the quote ends the name, the rest is no keyword
    std::ofstream(m_dir.file("a $(x) ;b.wav")) << "RIFF";
    ASSERT_EQ(Send("open \"" + m_dir.file("a $(x) ;b.wav") + "\" type waveaudio alias S"), 0u);
    ASSERT_EQ(Send("play S from 0"), 0u);
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Record()); }));
    EXPECT_EQ(ReadText(Record()), "-nodisp\n-autoexit\n-loglevel\nquiet\n" + m_dir.file("a $(x) ;b.wav") + "\n");
    const pid_t child = StartedPlayer(Pid());
    ASSERT_GT(child, 0);
    EXPECT_EQ(kill(child, 0), 0);
    EXPECT_TRUE(mci::GetAlias("S")->playing);
    EXPECT_EQ(Send("stop S"), 0u);
    EXPECT_FALSE(mci::GetAlias("S")->playing);
    EXPECT_NE(kill(child, 0), 0);  // ended and reaped

    std::filesystem::remove(Record());
    InstallPlayer("exit 0");
    ASSERT_EQ(Send("play S from 0"), 0u);
    EXPECT_TRUE(Eventually([] { return !mci::GetAlias("S")->playing; }));
    EXPECT_TRUE(std::filesystem::exists(Record()));
}

}  // namespace
