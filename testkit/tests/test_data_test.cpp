// Where the tests look for the shared test data, and what they say when it
// is not there: FENDRAKE_TESTDATA names the folder; a folder that is missing
// or empty is no test data, and the reason names the folder and the variable.
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Sets FENDRAKE_TESTDATA for one test and puts the caller's value back.
class TestDataVariable {
public:
    TestDataVariable()
    {
        if (const char* value = std::getenv("FENDRAKE_TESTDATA")) m_saved = value;
    }
    ~TestDataVariable()
    {
        if (m_saved) setenv("FENDRAKE_TESTDATA", m_saved->c_str(), 1);
        else unsetenv("FENDRAKE_TESTDATA");
    }
    TestDataVariable(const TestDataVariable&) = delete;
    TestDataVariable& operator=(const TestDataVariable&) = delete;
    void Set(const std::string& value) { setenv("FENDRAKE_TESTDATA", value.c_str(), 1); }

private:
    std::optional<std::string> m_saved;
};

TEST(TestDataTest, AFolderWithFilesIsTheDataAndAnythingElseIsMissing)
{
    testkit::TempDir home;
    std::filesystem::create_directories(home.file("full/pannellum"));
    std::ofstream(home.file("full/pannellum/examplepano.jpg")) << "x";
    std::filesystem::create_directories(home.file("empty"));
    std::ofstream(home.file("plain-file")) << "x";
    TestDataVariable variable;

    variable.Set(home.file("full"));
    EXPECT_EQ(testkit::TestData("pannellum/examplepano.jpg"), home.path() / "full/pannellum/examplepano.jpg");
    EXPECT_EQ(testkit::TestDataMissing(), "");

    for (const std::string& missing : {home.file("absent"), home.file("empty"), home.file("plain-file")}) {
        variable.Set(missing);
        const std::string why = testkit::TestDataMissing();
        EXPECT_NE(why.find(missing), std::string::npos) << why;
        EXPECT_NE(why.find("FENDRAKE_TESTDATA"), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
}

}  // namespace
