/*
 * Holds the server side of embedded objects. A server document makes its embedded item on first
 * request and keeps it. The template server keeps a class identifier, a template and an instance
 * mode, and writes registry entries for them through RegistryFile. ConnectTemplate must come
 * first, because both registration calls fail without a template and an identifier.
 */
#include "platform/win/frames/ole_server.h"

#include "platform/win/services/registry_file.h"

COleServerDoc::~COleServerDoc() = default;

COleServerItem* COleServerDoc::GetEmbeddedItem()
{
    // A null result from OnGetEmbeddedItem is not kept, so the next call asks again.
    if (!m_item) m_item.reset(OnGetEmbeddedItem());
    return m_item.get();
}

void COleTemplateServer::ConnectTemplate(const std::string& clsid, CDocTemplate* docTemplate, bool multiInstance)
{
    m_clsid = clsid;
    m_template = docTemplate;
    m_multiInstance = multiInstance;
}

BOOL COleTemplateServer::RegisterAll()
{
    if (!m_template || m_clsid.empty()) return FALSE;
    // The value written is "multiple" or "single", following the instance mode given to
    // ConnectTemplate.
    return win::RegistryFile::SetValue("CLSID\\" + m_clsid, "ClassFactory",
                                       m_multiInstance ? "multiple" : "single")
               ? TRUE
               : FALSE;
}

BOOL COleTemplateServer::UpdateRegistry(Registration kind, const std::string& program)
{
    if (!m_template || m_clsid.empty()) return FALSE;
    std::string typeId;
    m_template->GetDocString(typeId, CDocTemplate::regFileTypeId);
    const std::string key = "CLSID\\" + m_clsid;
    bool ok = win::RegistryFile::SetValue(key + "\\LocalServer32", "", program);
    // Each write puts `&& ok` last, so every entry is still attempted after an earlier one fails.
    // The result is TRUE only when all of them succeeded.
    ok = win::RegistryFile::SetValue(key + "\\ProgID", "", typeId) && ok;
    if (kind == Registration::InPlaceServer) ok = win::RegistryFile::SetValue(key + "\\InprocHandler32", "", "ole32.dll") && ok;
    // Without a file-type id, the reverse entry from the type to the class is skipped, and an
    // empty ProgID is still written.
    if (!typeId.empty()) ok = win::RegistryFile::SetValue(typeId + "\\CLSID", "", m_clsid) && ok;
    return ok ? TRUE : FALSE;
}
