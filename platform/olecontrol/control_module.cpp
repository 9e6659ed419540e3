/*
 * Writes and removes registry entries through RegistryFile for control classes, property-page
 * classes, a type library and component categories, and builds a text description of a type
 * library. COleControlModule holds the factories: RegisterServer writes the type library, then
 * asks each factory to UpdateRegistry, and stops with a SELFREG code at the first failure.
 * UnregisterServer removes entries in the same order. CreateControlFromProgID reads back the
 * ProgID\CLSID value that registration wrote, finds the module's factory with that class
 * identifier and asks it for a control.
 */
#include "platform/olecontrol/control_module.h"

#include "core/logger.h"
#include "platform/win/services/registry_file.h"

#include <array>
#include <cstdio>
#include <initializer_list>

using win::RegistryFile;

const char* const CATID_SafeForScripting = "{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
const char* const CATID_SafeForInitializing = "{7DD95802-9882-11CF-9FA9-00AA006C42C4}";

namespace {

// Registration, removal and category functions all build the class key here, so they agree on the
// path CLSID\<id>.
std::string ClassKey(const std::string& clsid)
{
    return "CLSID\\" + clsid;
}

// Writes every (key, name, value) or stops at the first failure.
bool WriteAll(std::initializer_list<std::array<std::string, 3>> values)
{
    // Entries written before a failing one stay in the registry; nothing is rolled back.
    for (const auto& v : values)
        if (!RegistryFile::SetValue(v[0], v[1], v[2])) return false;
    return true;
}

}  // namespace

bool AfxOleRegisterControlClass(const ClassRegistration& r)
{
    // Both identifiers are needed because each one names a key below: CLSID\<clsid> and the
    // ProgID's own key.
    if (r.clsid.empty() || r.progId.empty()) {
        Logger::log("ERROR AfxOleRegisterControlClass a class needs an identifier and a ProgID", 1);
        return false;
    }
    const std::string key = ClassKey(r.clsid);
    char misc[16];
    // MiscStatus itself holds "0", and the flags go in decimal under MiscStatus\1.
    std::snprintf(misc, sizeof misc, "%u", static_cast<unsigned>(r.miscStatus));
    // The ProgID\CLSID entry is the one CLSIDFromProgID later reads to turn a ProgID into a class
    // identifier.
    return WriteAll({
        {key, "", r.typeName},
        {key + "\\ProgID", "", r.progId},
        {key + "\\InprocServer32", "", r.module},
        {key + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {key + "\\ToolboxBitmap32", "", r.module + ", " + std::to_string(r.toolboxBitmap)},
        {key + "\\MiscStatus", "", "0"},
        {key + "\\MiscStatus\\1", "", misc},
        {key + "\\Control", "", ""},
        {key + "\\TypeLib", "", r.typeLibId},
        {key + "\\Version", "", r.typeLibVersion},
        {r.progId, "", r.typeName},
        {r.progId + "\\CLSID", "", r.clsid},
    });
}

// A property page gets only the class, ProgID and in-process server entries, with no Control,
// TypeLib, Version, ToolboxBitmap32 or MiscStatus keys.
bool AfxOleRegisterPropertyPageClass(const ClassRegistration& r)
{
    if (r.clsid.empty() || r.progId.empty()) {
        Logger::log("ERROR AfxOleRegisterPropertyPageClass a class needs an identifier and a ProgID", 1);
        return false;
    }
    const std::string key = ClassKey(r.clsid);
    return WriteAll({
        {key, "", r.typeName},
        {key + "\\ProgID", "", r.progId},
        {key + "\\InprocServer32", "", r.module},
        {key + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {r.progId, "", r.typeName},
        {r.progId + "\\CLSID", "", r.clsid},
    });
}

bool AfxOleUnregisterClass(const std::string& clsid, const std::string& progId)
{
    bool ok = true;
    // The removal is called before "&& ok", so a failed first removal does not skip the second; ok
    // still records either failure.
    if (!clsid.empty()) ok = RegistryFile::RemoveKey(ClassKey(clsid)) && ok;
    if (!progId.empty()) ok = RegistryFile::RemoveKey(progId) && ok;
    return ok;
}

bool COleObjectFactory::UpdateRegistry(bool registering)
{
    // Unregistering needs only the two identifiers; the control flag matters only when writing.
    if (!registering) return AfxOleUnregisterClass(m_registration.clsid, m_registration.progId);
    return m_registration.control ? AfxOleRegisterControlClass(m_registration)
                                  : AfxOleRegisterPropertyPageClass(m_registration);
}

// ---- Type library ----------------------------------------------------------------------------

bool AfxOleRegisterTypeLib(const TypeLibDescription& t)
{
    if (t.id.empty() || t.version.empty()) {
        Logger::log("ERROR AfxOleRegisterTypeLib the library needs an identifier and a version", 1);
        return false;
    }
    // For example, id "{A}" and version "1.0" give the key "TypeLib\{A}\1.0".
    const std::string key = "TypeLib\\" + t.id + "\\" + t.version;
    if (!WriteAll({{key, "", t.help}, {key, "Name", t.name}, {key + "\\0\\linux", "", t.module},
                   {key + "\\FLAGS", "", "2"}, {key + "\\HELPDIR", "", t.helpFile}}))
        return false;
    for (const TypeLibInterface& i : t.interfaces) {
        const std::string ikey = "Interface\\" + i.id;
        if (!WriteAll({{ikey, "", i.name}, {ikey, "Help", i.help}, {ikey + "\\TypeLib", "", t.id},
                       {ikey + "\\TypeLib", "Version", t.version}}))
            return false;
        // Each member becomes a value named after the member under Interface\<id>\Members. For id
        // 3 and kind "property long" the data is "3 property long".
        for (const TypeLibMember& m : i.members)
            if (!RegistryFile::SetValue(ikey + "\\Members", m.name, std::to_string(m.id) + " " + m.kind))
                return false;
    }
    if (!t.classId.empty() &&
        !WriteAll({{key + "\\CoClass\\" + t.classId, "", t.className},
                   {key + "\\CoClass\\" + t.classId, "Help", t.classHelp}}))
        return false;
    return true;
}

// An interface key is removed when its \TypeLib subkey's default value equals id; the 8 characters
// of "\TypeLib" are cut off to get that key. These removals are not checked, so only removing the
// library's own key decides the result.
bool AfxOleUnregisterTypeLib(const std::string& id, const std::string& version)
{
    // The interfaces that name this library go with it.
    for (const win::RegistryEntry& e : RegistryFile::Entries("Interface\\"))
        if (e.name.empty() && e.key.size() > 8 && e.key.compare(e.key.size() - 8, 8, "\\TypeLib") == 0 &&
            e.value == id)
            RegistryFile::RemoveKey(e.key.substr(0, e.key.size() - 8));
    return RegistryFile::RemoveKey("TypeLib\\" + id + "\\" + version);
}

std::string DescribeTypeLib(const TypeLibDescription& t)
{
    std::string s;
    s += "[ uuid(" + t.id + "), version(" + t.version + "), helpfile(\"" + t.helpFile + "\"), helpstring(\"" +
         t.help + "\") ]\nlibrary " + t.name + "\n{\n";
    for (const TypeLibInterface& i : t.interfaces) {
        s += "  [ uuid(" + i.id + "), helpstring(\"" + i.help + "\") ]\n  dispinterface " + i.name + "\n  {\n";
        std::string properties, methods;
        for (const TypeLibMember& m : i.members) {
            // rfind at position 0 is a prefix test. substr(9) drops the 9-character "property "
            // prefix, so kind "property long" gives the type "long".
            if (m.kind.rfind("property ", 0) == 0)
                properties += "      [id(" + std::to_string(m.id) + ")] " + m.kind.substr(9) + " " + m.name + ";\n";
            else
                methods += "      [id(" + std::to_string(m.id) + ")] void " + m.name + "();\n";
        }
        s += "    properties:\n" + properties + "    methods:\n" + methods + "  };\n";
    }
    if (!t.classId.empty()) {
        s += "  [ uuid(" + t.classId + "), helpstring(\"" + t.classHelp + "\"), control ]\n  coclass " +
             t.className + "\n  {\n";
        // The first interface is listed as [default] and every later one as [default, source].
        for (size_t k = 0; k < t.interfaces.size(); ++k)
            s += std::string(k == 0 ? "    [default] dispinterface " : "    [default, source] dispinterface ") +
                 t.interfaces[k].name + ";\n";
        s += "  };\n";
    }
    s += "};\n";
    return s;
}

// ---- Component categories --------------------------------------------------------------------

bool CreateComponentCategory(const std::string& category, const std::string& description, uint32_t locale)
{
    char localeName[16];
    // The locale is named in hex, so 1033 becomes "409".
    std::snprintf(localeName, sizeof localeName, "%x", static_cast<unsigned>(locale));
    // Descriptions longer than 127 characters are cut to their first 127.
    const std::string text = description.size() > 127 ? description.substr(0, 127) : description;
    return RegistryFile::SetValue("Component Categories\\" + category, localeName, text);
}

bool RegisterClassImplCategory(const std::string& clsid, const std::string& category)
{
    return RegistryFile::SetValue(ClassKey(clsid) + "\\Implemented Categories\\" + category, "", "");
}

// ---- Module ----------------------------------------------------------------------------------

void COleControlModule::AddFactory(std::unique_ptr<COleObjectFactory> factory)
{
    // A null factory is dropped instead of stored, so the loops below can call through every
    // element.
    if (factory) m_factories.push_back(std::move(factory));
}

HRESULT COleControlModule::RegisterServer()
{
    // The type library comes first; if it fails, no class is registered.
    if (!AfxOleRegisterTypeLib(m_typeLib)) return SELFREG_E_TYPELIB;
    for (const auto& f : m_factories)
        if (!f->UpdateRegistry(true)) return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT COleControlModule::UnregisterServer()
{
    if (!AfxOleUnregisterTypeLib(m_typeLib.id, m_typeLib.version)) return SELFREG_E_TYPELIB;
    for (const auto& f : m_factories)
        if (!f->UpdateRegistry(false)) return SELFREG_E_CLASS;
    return S_OK;
}

const COleObjectFactory* COleControlModule::GetClassObject(const std::string& clsid) const
{
    // This is a linear search, so with duplicate identifiers the first factory added wins.
    for (const auto& f : m_factories)
        if (f->Registration().clsid == clsid) return f.get();
    return nullptr;
}

std::string CLSIDFromProgID(const std::string& progId)
{
    std::string clsid;
    // An empty result stands for both an empty ProgID and a ProgID with no CLSID value.
    if (progId.empty() || !RegistryFile::GetValue(progId + "\\CLSID", "", clsid)) return std::string();
    return clsid;
}

COleControl* CreateControlFromProgID(const COleControlModule& module, const std::string& progId)
{
    const std::string clsid = CLSIDFromProgID(progId);
    if (clsid.empty()) {
        Logger::log("ERROR CreateControlFromProgID \"%s\" is not registered", 1, progId.c_str());
        return nullptr;
    }
    const COleObjectFactory* factory = module.GetClassObject(clsid);
    // An unknown class and a factory that returns no control end in the same log line and a null
    // result.
    COleControl* control = factory ? factory->CreateControl() : nullptr;
    if (!control)
        Logger::log("ERROR CreateControlFromProgID the module serves no control of class %s", 1, clsid.c_str());
    return control;
}
