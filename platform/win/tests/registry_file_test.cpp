// The stand-in registry file and what the template server and the shell
// registration record in it.
#include "platform/win/frames/doc_view.h"
#include "platform/win/frames/ole_server.h"
#include "platform/win/services/registry_file.h"
#include "platform/win/window/resources.h"
#include "platform/win/tests/win_test_fixture.h"

#include <fstream>

namespace {

class RegistryFileTest : public WinTest {};

class PlainDoc : public CDocument {};
class PlainView : public CView {
public:
    void OnDraw(CDC*) override {}
};

TEST_F(RegistryFileTest, ValuesPersistWithAwkwardCharactersAndKeysRemoveWithTheirSubkeys)
{
    // The registry file is expected to hold no entries when the test starts.
    EXPECT_FALSE(win::RegistryFile::Entries().size());
    // A tab, a backslash and a newline: the round trip checked below shows that the stored value
    // keeps each of them.
    const std::string odd = "tab\there\\back\nline";
    ASSERT_TRUE(win::RegistryFile::SetValue("A\\B", "", "one"));
    ASSERT_TRUE(win::RegistryFile::SetValue("A\\B\\C", "name", odd));
    ASSERT_TRUE(win::RegistryFile::SetValue("A\\B", "", "two"));  // replaced, not added
    // "AB" shares its first letter with "A\B" but is not a subkey of it. The check after RemoveKey
    // relies on this.
    ASSERT_TRUE(win::RegistryFile::SetValue("AB", "", "sibling"));
    std::string value;
    ASSERT_TRUE(win::RegistryFile::GetValue("A\\B\\C", "name", value));
    EXPECT_EQ(value, odd);
    ASSERT_TRUE(win::RegistryFile::GetValue("A\\B", "", value));
    EXPECT_EQ(value, "two");
    EXPECT_FALSE(win::RegistryFile::GetValue("A\\B", "other", value));
    // There are two entries: the default value of "A\B" and "name" under "A\B\C". Setting "two"
    // replaced "one", and "AB" does not start with "A\".
    EXPECT_EQ(win::RegistryFile::Entries("A\\").size(), 2u);
    // Removing "A\B" takes "A\B\C" with it, so the lookup after this one fails.
    ASSERT_TRUE(win::RegistryFile::RemoveKey("A\\B"));
    EXPECT_FALSE(win::RegistryFile::GetValue("A\\B\\C", "name", value));
    ASSERT_TRUE(win::RegistryFile::GetValue("AB", "", value));  // a key that only shares the prefix stays
    EXPECT_EQ(value, "sibling");
    // The file is where the per-user configuration lives.
    EXPECT_EQ(win::RegistryFile::Path(), Home().file("config") + "/fendrake/registry");
}

TEST_F(RegistryFileTest, TemplateServerAndShellRegistrationRecordTheirEntries)
{
    // The newline-separated fields include the extension ".dx" and the name "Maker.Doc", which the
    // registrations below write as keys.
    win::Resources::App().AddString(700, "Viewer\n\nDoc\nDoc Files (*.dx)\n.dx\nMaker.Doc\nMaker Document");
    CSingleDocTemplate docTemplate(700, win::ClassOf<PlainDoc>(), win::ClassOf<CFrameWnd>(), win::ClassOf<PlainView>());
    COleTemplateServer server;
    // RegisterAll fails while no template is connected.
    EXPECT_FALSE(server.RegisterAll());  // nothing connected yet
    server.ConnectTemplate("{1234}", &docTemplate, false);
    ASSERT_TRUE(server.RegisterAll());
    ASSERT_TRUE(server.UpdateRegistry(COleTemplateServer::Registration::InPlaceServer, "/opt/x/Viewer"));
    ASSERT_TRUE(win::RegisterShellFileType(docTemplate, "/opt/x/Viewer"));
    std::string value;
    ASSERT_TRUE(win::RegistryFile::GetValue("CLSID\\{1234}", "ClassFactory", value));
    // The template connected above is a CSingleDocTemplate, and the server records it as "single".
    EXPECT_EQ(value, "single");
    ASSERT_TRUE(win::RegistryFile::GetValue("CLSID\\{1234}\\LocalServer32", "", value));
    EXPECT_EQ(value, "/opt/x/Viewer");
    ASSERT_TRUE(win::RegistryFile::GetValue("Maker.Doc\\CLSID", "", value));
    EXPECT_EQ(value, "{1234}");
    ASSERT_TRUE(win::RegistryFile::GetValue(".dx", "", value));
    EXPECT_EQ(value, "Maker.Doc");
    ASSERT_TRUE(win::RegistryFile::GetValue("Maker.Doc\\shell\\open\\command", "", value));
    // The open command quotes both the program path and "%1".
    EXPECT_EQ(value, "\"/opt/x/Viewer\" \"%1\"");
    // Clears resource 700 so it does not carry into later tests.
    win::Resources::ClearAll();
}

TEST_F(RegistryFileTest, AnUnwritableFolderIsAFailureNotASilentLoss)
{
    // The configuration folder is a plain file: nothing can be written below it.
    std::ofstream(Home().file("blocked")) << "x";
    // The config folder now names a plain file, so nothing can be created beneath it.
    setenv("XDG_CONFIG_HOME", Home().file("blocked").c_str(), 1);
    // The failed write is reported as false, and the lookup after it finds nothing stored.
    EXPECT_FALSE(win::RegistryFile::SetValue("K", "", "v"));
    std::string value;
    EXPECT_FALSE(win::RegistryFile::GetValue("K", "", value));
}

}  // namespace
