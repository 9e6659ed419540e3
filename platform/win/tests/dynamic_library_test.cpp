// Module loading by Windows file name: name mapping, the search order (the
// set DLL folder, the folder beside the program, explicit folders), entries
// by name, and unloading; and the library message-box sink.
#include "platform/win/services/dynamic_library.h"
#include "platform/win/window/message_box_sink.h"
#include "platform/win/window/prompter.h"

#include "core/logger.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using ProbeFn = int (*)();

// Returns -1 when the module has no ProbeValue entry. The two probe modules return 1 and 2, which
// tells which one was loaded.
int CallProbe(HMODULE module)
{
    auto fn = reinterpret_cast<ProbeFn>(GetProcAddress(module, "ProbeValue"));
    return fn ? fn() : -1;
}

TEST(DynamicLibrary, SearchEntriesAndUnload)
{
    // No DLL folder is set yet and the probe is not beside the program.
    EXPECT_EQ(LoadLibraryA("LoaderProbe.dll"), nullptr);  // in no searched folder yet
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    // PROBE_FOLDER is supplied by the build. A return of 1 means the folder was set.
    ASSERT_EQ(SetDllDirectoryA(PROBE_FOLDER), 1);
    HMODULE module = LoadLibraryA("LoaderProbe.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(CallProbe(module), 1);
    EXPECT_EQ(GetProcAddress(module, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "ProbeValue"), nullptr);
    EXPECT_EQ(FreeLibrary(module), 1);
    EXPECT_EQ(FreeLibrary(nullptr), 0);
    // RTLD_NOLOAD returns a handle only if the library is still loaded. The Windows name
    // "LoaderProbe.dll" maps to this "libLoaderProbe.so".
    void* still = dlopen(PROBE_FOLDER "/libLoaderProbe.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the last FreeLibrary unloads the module";
    if (still) dlclose(still);
    // A null folder clears the setting, so the bare name is no longer found.
    ASSERT_EQ(SetDllDirectoryA(nullptr), 1);
    EXPECT_EQ(LoadLibraryA("LoaderProbe.dll"), nullptr);
    // A name with a folder is loaded from that folder only.
    HMODULE direct = LoadLibraryA(PROBE_FOLDER "/LoaderProbe.dll");
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(CallProbe(direct), 1);
    FreeLibrary(direct);
    EXPECT_EQ(LoadLibraryA("/nonexistent/LoaderProbe.dll"), nullptr);
}

TEST(DynamicLibrary, ModuleBesideTheProgramIsFound)
{
    // Found beside the program with no DLL folder set.
    HMODULE module = LoadLibraryA("LoaderNeighbour.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(CallProbe(module), 2);
    FreeLibrary(module);
}

TEST(MessageBoxSink, DefaultLogsAndAnswersOk)
{
    // SetMessageBoxSink returns the sink it replaces; installing null selects the default
    // behaviour, which logs and answers.
    win::MessageBoxSink none = win::SetMessageBoxSink(nullptr);
    LogCapture log;
    // The default logs "module/textId: text" and returns 1.
    EXPECT_EQ(win::ShowModuleMessageBox("Mapdeck", 1001, "Some text", 0), 1);
    EXPECT_TRUE(log.contains("Mapdeck/1001: Some text")) << log.text();
    std::vector<win::ModuleMessageBox> seen;
    // A sink's return value is passed straight back to the caller, here 7.
    win::SetMessageBoxSink([&](const win::ModuleMessageBox& box) {
        seen.push_back(box);
        return 7;
    });
    EXPECT_EQ(win::ShowModuleMessageBox("Mapdeck", 1000, "Other", 0x30), 7);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].module, "Mapdeck");
    EXPECT_EQ(seen[0].textId, 1000u);
    EXPECT_EQ(seen[0].text, "Other");
    EXPECT_EQ(seen[0].type, 0x30u);
    // Restores the earlier sink; the one handed back is the lambda, which must be removed before
    // seen goes out of scope.
    win::MessageBoxSink previous = win::SetMessageBoxSink(none);
    EXPECT_TRUE(static_cast<bool>(previous));
}

TEST(MessageBoxSink, WithoutASinkAnInstalledPrompterAnswers)
{
    win::MessageBoxSink none = win::SetMessageBoxSink(nullptr);
    std::vector<std::string> failures;
    win::ScriptedPrompter prompter([&](const std::string& what) { failures.push_back(what); });
    // Without a sink, the installed prompter answers, and the module name becomes the caption.
    prompter.ExpectMessageBox("QuickTime is missing", IDOK);
    win::SetPrompter(&prompter);
    EXPECT_EQ(win::ShowModuleMessageBox("Mapdeck", 1000, "QuickTime is missing", MB_OK), IDOK);
    win::SetPrompter(nullptr);
    win::SetMessageBoxSink(none);
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(prompter.MessageBoxes().size(), 1u);
    EXPECT_EQ(prompter.MessageBoxes()[0].caption, "Mapdeck");
    // An empty Unused list shows the one queued expectation was consumed.
    EXPECT_TRUE(prompter.Unused().empty());
}

}  // namespace
