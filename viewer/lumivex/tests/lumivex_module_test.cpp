// The control's module: self-registration into the stand-in registry file,
// its failures, unregistration, the type-library description, dispatch by
// name, the persisted properties and the property page.
#include "viewer/lumivex/tests/lumivex_ctrl_support.h"

#include "platform/olecontrol/control_module.h"
#include "platform/win/services/registry_file.h"
#include "platform/win/services/shell.h"
#include "viewer/lumivex/lumivex_dialogs.h"

#include <filesystem>

namespace {

using win::RegistryFile;

// Returns the text "<missing>" when the value is absent, so an absent value and a present empty
// one compare differently. The Implemented Categories rows, which expect "", therefore need the
// key to exist with an empty default value.
std::string Value(const std::string& key, const std::string& name = "")
{
    std::string v;
    return RegistryFile::GetValue(key, name, v) ? v : std::string("<missing>");
}

class LumivexModuleTest : public LumivexCtrlTest {};

TEST_F(LumivexModuleTest, RegistrationWritesClassesTypeLibraryAndCategories)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    const std::string cls = std::string("CLSID\\") + kLumivexClsid;
    const struct {
        std::string key, name, value;
    } rows[] = {
        {cls, "", "Lumivex Control"},
        {cls + "\\ProgID", "", "LUMIVEX.LumivexCtrl.1"},
        {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {cls + "\\MiscStatus\\1", "", "131473"},  // 0x20191
        {cls + "\\ToolboxBitmap32", "", "Lumivex.dll, 1"},
        {cls + "\\TypeLib", "", kLumivexTypeLibId},
        {"LUMIVEX.LumivexCtrl.1\\CLSID", "", kLumivexClsid},
        {"LUMIVEX.LumivexPropPage.1", "", "Lumivex Property Page"},
        {"LUMIVEX.LumivexPropPage.1\\CLSID", "", kLumivexPropPageClsid},
        {std::string("TypeLib\\") + kLumivexTypeLibId + "\\1.0", "", "Lumivex ActiveX Control module"},
        {std::string("TypeLib\\") + kLumivexTypeLibId + "\\1.0", "Name", "LUMIVEXLib"},
        {std::string("TypeLib\\") + kLumivexTypeLibId + "\\1.0\\HELPDIR", "", "Lumivex.hlp"},
        {std::string("Interface\\") + kLumivexDispatchIid, "", "_DLumivex"},
        {std::string("Interface\\") + kLumivexDispatchIid + "\\Members", "FileName", "1 property BSTR"},
        {std::string("Interface\\") + kLumivexDispatchIid + "\\Members", "Speed", "2 property short"},
        {std::string("Interface\\") + kLumivexDispatchIid + "\\Members", "ViewMode", "3 property short"},
        {std::string("Interface\\") + kLumivexDispatchIid + "\\Members", "ShowHelp", "4 method"},
        {std::string("Interface\\") + kLumivexDispatchIid + "\\Members", "AboutBox", "-552 method"},
        {std::string("Interface\\") + kLumivexEventsIid, "", "_DLumivexEvents"},
        {std::string("TypeLib\\") + kLumivexTypeLibId + "\\1.0\\CoClass\\" + kLumivexClsid, "", "Lumivex"},
        {std::string("Component Categories\\") + CATID_SafeForScripting, "409", "Controls that are safely scriptable"},
        {std::string("Component Categories\\") + CATID_SafeForInitializing, "409",
         "Controls safely initializable from persistent data"},
        {cls + "\\Implemented Categories\\" + CATID_SafeForScripting, "", ""},
        {cls + "\\Implemented Categories\\" + CATID_SafeForInitializing, "", ""},
    };
    // Each row is checked separately, and a failure prints the key and value name, so one wrong
    // entry does not hide the rest.
    for (const auto& r : rows) EXPECT_EQ(Value(r.key, r.name), r.value) << r.key << " / " << r.name;
    // The ProgID must resolve back to the control's class identifier through what registration
    // just wrote.
    EXPECT_EQ(CLSIDFromProgID(kLumivexProgId), kLumivexClsid);

    // Unregistration takes the classes and their identifiers (and the type
    // library); the categories stay.
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    // After unregistration, each of these lookups must list no entries at all, not just lack the
    // values checked above.
    EXPECT_TRUE(RegistryFile::Entries(cls).empty());
    // "LUMIVEX." is the common start of both ProgIDs, the control's and the property page's.
    EXPECT_TRUE(RegistryFile::Entries("LUMIVEX.").empty());
    EXPECT_TRUE(RegistryFile::Entries(std::string("CLSID\\") + kLumivexPropPageClsid).empty());
    EXPECT_TRUE(RegistryFile::Entries(std::string("TypeLib\\") + kLumivexTypeLibId).empty());
    // The category description written during registration must still read back unchanged after
    // the class is gone.
    EXPECT_EQ(Value(std::string("Component Categories\\") + CATID_SafeForScripting, "409"),
              "Controls that are safely scriptable");
    // An unknown ProgID resolves to an empty string rather than failing.
    EXPECT_EQ(CLSIDFromProgID(kLumivexProgId), "");
}

TEST_F(LumivexModuleTest, ACategoryDescriptionIsCutAt127Characters)
{
    // The description is 200 characters long, which is beyond the limit, so only the first 127 are
    // stored.
    const std::string longText(200, 'd');
    ASSERT_TRUE(CreateComponentCategory("{CAT}", longText, kEnglishLocale));
    EXPECT_EQ(Value("Component Categories\\{CAT}", "409"), std::string(127, 'd'));
    // A description of exactly 127 characters is kept whole. Locale 1031 is 0x407 in hex, so the
    // value name is the locale written in hex, matching "409" for the English rows.
    ASSERT_TRUE(CreateComponentCategory("{CAT2}", std::string(127, 'e'), 1031));
    EXPECT_EQ(Value("Component Categories\\{CAT2}", "407"), std::string(127, 'e'));
}

TEST_F(LumivexModuleTest, AnUnwritableRegistryFailsTheTypeLibraryStep)
{
    // A folder where the registry file should be: nothing can be written.
    std::filesystem::create_directories(RegistryFile::Path());
    // With no writable registry file, registration stops with the type-library error rather than
    // the class error.
    EXPECT_EQ(DllRegisterServer(), SELFREG_E_TYPELIB);
    // A second attempt fails the same way, with SELFREG_E_TYPELIB's numeric value 0x80040200.
    EXPECT_EQ(static_cast<uint32_t>(DllRegisterServer()), 0x80040200u);
}

// A factory whose class cannot be registered.
class FailingFactory : public COleObjectFactory {
public:
    // The factory has an empty registration and a maker that yields nullptr. It refuses
    // UpdateRegistry for both registering and unregistering, whatever the bool argument is.
    FailingFactory() : COleObjectFactory(ClassRegistration{}, ControlMaker([] { return nullptr; })) {}
    bool UpdateRegistry(bool) override { return false; }
};

TEST_F(LumivexModuleTest, AFailingClassStepGivesTheClassError)
{
    COleControlModule module;
    // Borrowing the real module's type library lets that step pass, so the only failure left is
    // this factory's class step.
    module.SetTypeLib(LumivexModule().TypeLib());
    module.AddFactory(std::make_unique<FailingFactory>());
    // 0x80040201 is SELFREG_E_CLASS. It is returned in both directions because UpdateRegistry
    // fails for either flag.
    EXPECT_EQ(static_cast<uint32_t>(module.RegisterServer()), 0x80040201u);
    EXPECT_EQ(static_cast<uint32_t>(module.UnregisterServer()), 0x80040201u);
    // A class with no identifier is refused by the registration itself.
    ClassRegistration unnamed;
    unnamed.control = true;
    // The registration is marked as a control but has no class identifier, and the registration
    // call itself returns false.
    EXPECT_FALSE(AfxOleRegisterControlClass(unnamed));
}

TEST_F(LumivexModuleTest, TheTypeLibraryDescriptionNamesEveryMember)
{
    // The type library is rendered as ODL-style text. Each fragment below is found by substring
    // search, and the whole text is printed on a miss.
    const std::string odl = DescribeTypeLib(LumivexModule().TypeLib());
    for (const char* line : {"library LUMIVEXLib", "version(1.0)", "helpfile(\"Lumivex.hlp\")",
                             "dispinterface _DLumivex", "[id(1)] BSTR FileName;", "[id(2)] short Speed;",
                             "[id(3)] short ViewMode;", "[id(4)] void ShowHelp();", "[id(-552)] void AboutBox();",
                             "dispinterface _DLumivexEvents", "coclass Lumivex",
                             "helpstring(\"Dispatch interface for Lumivex Control\")"})
        EXPECT_NE(odl.find(line), std::string::npos) << line << "\n" << odl;
}

TEST_F(LumivexModuleTest, DispatchByNameAnswersFileNameShowHelpAndAboutBoxOnly)
{
    CLumivexCtrl& c = Make(300, 200);
    const struct {
        const char* name;
        DISPID id;
    } rows[] = {{"FileName", 1}, {"filename", 1}, {"ShowHelp", 4}, {"AboutBox", -552},
                {"Speed", DISPID_UNKNOWN}, {"ViewMode", DISPID_UNKNOWN}, {"Field of View", DISPID_UNKNOWN}};
    for (const auto& r : rows) EXPECT_EQ(c.GetIDOfName(r.name), r.id) << r.name;
    std::string v;
    EXPECT_FALSE(c.GetProperty("Speed", v));
    // A refused set leaves the field untouched, so viewMode stays at its world-map value.
    EXPECT_FALSE(c.SetProperty("ViewMode", "1"));
    EXPECT_EQ(c.viewMode, C::kWorldMapView);
    // This is the same value registration wrote under MiscStatus\1, as 131473.
    EXPECT_EQ(c.GetMiscStatus(), 0x20191u);
    EXPECT_EQ(c.PropertyPageClsids(), std::vector<std::string>{kLumivexPropPageClsid});
}

TEST_F(LumivexModuleTest, ControlsAreMadeFromTheRegistryByProgId)
{
    // Before registration the ProgID is unknown, so no control can be made.
    EXPECT_EQ(CreateControlFromProgID(LumivexModule(), kLumivexProgId), nullptr);  // not registered yet
    ASSERT_EQ(DllRegisterServer(), S_OK);
    std::unique_ptr<COleControl> made(CreateControlFromProgID(LumivexModule(), kLumivexProgId));
    EXPECT_NE(dynamic_cast<CLumivexCtrl*>(made.get()), nullptr);
    // The page's identifier names a page, not a control.
    EXPECT_EQ(CreateControlFromProgID(LumivexModule(), kLumivexPropPageProgId), nullptr);
    const COleObjectFactory* page = DllGetClassObject(kLumivexPropPageClsid);
    ASSERT_NE(page, nullptr);
    // A page is made through the class object found by the page's class identifier, not through a
    // ProgID.
    std::unique_ptr<COlePropertyPage> p(page->CreatePage());
    EXPECT_NE(dynamic_cast<CLumivexPropPage*>(p.get()), nullptr);
    // The module reports itself busy while the control made above exists. Releasing that control
    // is enough to make it unloadable, even with the page p still held.
    EXPECT_FALSE(DllCanUnloadNow());  // a control lives
    made.reset();
    EXPECT_TRUE(DllCanUnloadNow());
}

TEST_F(LumivexModuleTest, PropertyExchangeByVersion)
{
    CLumivexCtrl& c = Make(300, 200);
    const struct {
        const char* name;
        PropertyBag bag;
        std::string fileName;
        int speed;
        int mode;
    } rows[] = {
        {"version 1.0", {{"_Version", "65536"}, {"FileName", "a.jpg"}, {"Speed", "5"}, {"ViewMode", "0"}}, "a.jpg", 5,
         C::kWorldMapView},
        {"any other mode value is perspective",
         {{"_Version", "65536"}, {"FileName", "b.jpg"}, {"Speed", "-3"}, {"ViewMode", "7"}}, "b.jpg", -3,
         C::kPerspectiveView},
        {"defaults", {{"_Version", "65536"}}, "", 0, C::kWorldMapView},
        {"another version empties FileName",
         {{"_Version", "131072"}, {"FileName", "c.jpg"}, {"Speed", "9"}, {"ViewMode", "1"}}, "", 0,
         C::kWorldMapView},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row starts from the same non-default FileName, so a load that left FileName alone
        // would show "before.jpg".
        c.fileName = "before.jpg";
        c.speed = 0;
        c.viewMode = C::kWorldMapView;
        c.LoadProperties(r.bag);
        EXPECT_EQ(c.fileName, r.fileName);
        EXPECT_EQ(c.speed, r.speed);
        EXPECT_EQ(c.viewMode, r.mode);
    }
    // Saving writes the version and the mode as 0 or 1.
    c.fileName = "d.jpg";
    c.speed = 12;
    c.viewMode = C::kPerspectiveView;
    PropertyBag saved;
    c.SaveProperties(saved);
    // The saved bag must match exactly: nothing extra is written, and the perspective view is
    // stored as "1".
    EXPECT_EQ(saved, (PropertyBag{{"_Version", "65536"}, {"FileName", "d.jpg"}, {"Speed", "12"}, {"ViewMode", "1"}}));
}

TEST_F(LumivexModuleTest, ThePropertyPageMovesOnlyTheFileName)
{
    CLumivexCtrl& c = Make(300, 200);
    c.fileName = "old.jpg";
    c.speed = 4;
    std::string shownName, shownFov, shownSpeed;
    // The callback runs when the page's dialog opens. It records what the page shows, types new
    // values into all three edits, then presses OK.
    Prompter().ExpectDialog(CLumivexPropPage::kTemplateId, [&](CDialog& d) {
        shownName = d.GetDlgItemText(CLumivexPropPage::kFileNameEdit);
        shownFov = d.GetDlgItemText(CLumivexPropPage::kFovEdit);
        shownSpeed = d.GetDlgItemText(CLumivexPropPage::kSpeedEdit);
        d.SetDlgItemText(CLumivexPropPage::kFileNameEdit, "new.jpg");
        d.SetDlgItemText(CLumivexPropPage::kFovEdit, "80");
        d.SetDlgItemText(CLumivexPropPage::kSpeedEdit, "7");
        d.SendMessage(WM_COMMAND, IDOK, 0);
    });
    EXPECT_TRUE(c.DoVerb(OLEIVERB_PROPERTIES));
    EXPECT_EQ(shownName, "old.jpg");
    EXPECT_EQ(shownFov, "0");    // no property of that name: the page's own value
    EXPECT_EQ(shownSpeed, "0");  // Speed is not answered by name
    EXPECT_EQ(c.fileName, "new.jpg");
    // The 7 typed into the Speed edit is not carried back to the control.
    EXPECT_EQ(c.speed, 4);
    // Changing FileName through the page marks the control as modified.
    EXPECT_TRUE(c.IsModified());
}

TEST_F(LumivexModuleTest, AboutBoxLinkOpensTheSiteAndConfirms)
{
    CLumivexCtrl& c = Make(300, 200);
    // Earlier requests are cleared, so the count below covers only the link's click.
    win::ClearShellRequests();
    // The result starts at -2, so a leftover -2 would mean the dialog callback never ran.
    INT_PTR result = -2;
    Prompter().ExpectDialog(CLumivexAboutDlg::kTemplateId, [&](CDialog& d) {
        // The click is sent as a notification carrying the button's window handle, as a real
        // button click would be.
        d.SendMessage(WM_COMMAND, MAKEWPARAM(CLumivexAboutDlg::kLinkButton, BN_CLICKED),
                      reinterpret_cast<LPARAM>(d.GetDlgItem(CLumivexAboutDlg::kLinkButton)->m_hWnd));
        result = d.GetModalResult();
    });
    // DISPID_ABOUTBOX is the -552 that registration and the type library list for AboutBox.
    EXPECT_TRUE(c.InvokeById(DISPID_ABOUTBOX));
    const auto requests = win::ShellRequests();
    // A single click must open the site exactly once.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].verb, "OPEN");
    EXPECT_EQ(requests[0].file, LumivexSiteRoot());
    EXPECT_EQ(requests[0].show, SW_SHOWNORMAL);
    EXPECT_EQ(result, IDOK);
}

TEST_F(LumivexModuleTest, HelpIsMadeOnceAndAgainAfterClosing)
{
    CLumivexCtrl& c = Make(300, 200);
    EXPECT_TRUE(c.Invoke("ShowHelp"));
    // ShowHelp creates a modeless dialog, which the control keeps in helpDialog.
    CLumivexHelpDlg* first = c.helpDialog;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetWindowText(), "Quorvane Lumivex Help");
    // Item 1004 holds the help text, checked here by one fragment of it.
    EXPECT_NE(first->GetDlgItemText(1004).find("[Ctrl] key. \n    Image will continue"), std::string::npos);
    // A second call reuses the open dialog instead of making another.
    c.ShowHelp();
    EXPECT_EQ(c.helpDialog, first);
    EXPECT_TRUE(first->IsWindowVisible());
    first->SendMessage(WM_COMMAND, IDCANCEL, 0);
    // The pointer is cleared only once the pending messages from the cancel have been handled.
    win::PumpPendingMessages();
    EXPECT_EQ(c.helpDialog, nullptr);
    // The menu command must make a fresh help dialog just as ShowHelp does.
    Command(C::kCmdHelp);
    ASSERT_NE(c.helpDialog, nullptr);
    EXPECT_TRUE(c.helpDialog->IsWindowVisible());
}

TEST_F(LumivexModuleTest, SplashIsCentredOverTheControlAndNeverLeftOfIt)
{
    // The splash size in pixels comes from its dialog-unit size, so the expected offsets follow
    // the current conversion.
    const SIZE splash = DialogUnitsToPixels(157, 54);
    const struct {
        int w, h;
        int dx, dy;  // expected offset from the control's corner
    } rows[] = {
        {600, 400, (600 - splash.cx) / 2, (400 - splash.cy) / 2},
        {100, 50, 0, 0},
        {600, 50, (600 - splash.cx) / 2, 0},
    };
    for (const auto& r : rows) {
        CLumivexCtrl& c = Make(r.w, r.h, 100, 80);
        ASSERT_NE(c.splashDialog, nullptr);
        CRect ctrl, box;
        c.GetWindowRect(&ctrl);
        c.splashDialog->GetWindowRect(&box);
        EXPECT_EQ(box.left - ctrl.left, r.dx) << r.w << "x" << r.h;
        EXPECT_EQ(box.top - ctrl.top, r.dy) << r.w << "x" << r.h;
        EXPECT_EQ(box.Width(), splash.cx);
        EXPECT_EQ(box.Height(), splash.cy);
        EXPECT_TRUE(c.splashDialog->IsWindowVisible());
        // The control and its host are destroyed after each row, so every size starts from a
        // freshly made control and splash.
        m_ctrl.reset();
        m_host.DestroyWindow();
    }
}

}  // namespace
