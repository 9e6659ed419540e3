/*
 * Gives controls their persisted properties, name-based dispatch and verbs, and gives property
 * pages their link to the controls they edit. A CPropExchange reads or writes one text bag; a
 * control's DoPropExchange drives it for loading, saving and resetting. Dispatch scans the table
 * DispatchTable returns. On a page, DDP_Text loads a value straight from the first control that
 * answers, but on saving it only queues the property. DDP_PostProcessing then writes every queued
 * value to every control and empties the queue, so it must follow the DDP_Text calls of each
 * exchange.
 */
#include "platform/olecontrol/ole_control.h"

#include "core/logger.h"
#include "platform/win/dialogs/data_exchange.h"
#include "platform/win/gdi/window_dc.h"

#include <cctype>
#include <cstdlib>
#include <cerrno>

namespace {

// Compares without regard to case. Each char is cast to unsigned char because std::tolower of a
// negative char is undefined.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A whole decimal number within [lo, hi].
bool ParseInteger(const std::string& text, long lo, long hi, long& value)
{
    // strtol reads "" as 0 with end already at the terminator, so without this check an empty text
    // would parse as 0.
    if (text.empty()) return false;
    // strtol sets ERANGE on overflow but never clears errno, so it is reset first. The *end check
    // rejects trailing text: "12a" fails, and "40000" with the 16-bit range fails the bounds.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    value = v;
    return true;
}

}  // namespace

// ---- Property exchange -----------------------------------------------------------------------

bool CPropExchange::ExchangeVersion(uint32_t version)
{
    if (!m_loading) {
        m_bag["_Version"] = std::to_string(version);
        m_version = version;
        return true;
    }
    long stored = 0;
    const auto it = m_bag.find("_Version");
    // A missing or non-numeric version reads as 0, so the result is true only when the caller
    // expects version 0.
    if (it == m_bag.end() || !ParseInteger(it->second, 0, 0xFFFFFFFFL, stored)) stored = 0;
    m_version = static_cast<uint32_t>(stored);
    return m_version == version;
}

bool CPropExchange::ExchangeString(const char* name, std::string& value, const std::string& defaultValue)
{
    if (!m_loading) {
        m_bag[name] = value;
        return true;
    }
    const auto it = m_bag.find(name);
    // A missing name gives the default and false. A present name, even an empty text, is taken as
    // it stands.
    value = it == m_bag.end() ? defaultValue : it->second;
    return it != m_bag.end();
}

bool CPropExchange::ExchangeShort(const char* name, int16_t& value, int16_t defaultValue)
{
    if (!m_loading) {
        m_bag[name] = std::to_string(value);
        return true;
    }
    const auto it = m_bag.find(name);
    long v = 0;
    // A missing name falls back to the default silently. Present text out of range, such as
    // "70000", is logged before falling back.
    if (it == m_bag.end() || !ParseInteger(it->second, -32768, 32767, v)) {
        if (it != m_bag.end())
            Logger::log("ERROR CPropExchange::ExchangeShort %s is not a 16-bit number: \"%s\"", 1, name,
                        it->second.c_str());
        value = defaultValue;
        return false;
    }
    value = static_cast<int16_t>(v);
    return true;
}

bool PX_String(CPropExchange* px, const char* name, std::string& value, const std::string& defaultValue)
{
    return px->ExchangeString(name, value, defaultValue);
}

bool PX_Short(CPropExchange* px, const char* name, int16_t& value, int16_t defaultValue)
{
    return px->ExchangeShort(name, value, defaultValue);
}

// ---- Control ---------------------------------------------------------------------------------

BOOL COleControl::CreateControl(CWnd* parent, const RECT& rect, UINT id)
{
    return Create(nullptr, "", WS_CHILD | WS_VISIBLE, rect, parent, id);
}

void COleControl::LoadProperties(const PropertyBag& bag)
{
    // CPropExchange needs a mutable bag, so loading works on a copy and the caller's bag is left
    // untouched.
    PropertyBag copy = bag;
    CPropExchange px(copy, true);
    DoPropExchange(&px);
}

void COleControl::SaveProperties(PropertyBag& bag)
{
    CPropExchange px(bag, false);
    DoPropExchange(&px);
}

// The framework keeps no properties of its own on this platform (no
// extent, no stock properties).
void COleControl::DoPropExchange(CPropExchange*) {}

void COleControl::OnResetState()
{
    // Every lookup misses in the empty bag, so each PX_ call takes its default and the version
    // reads as 0.
    PropertyBag empty;
    CPropExchange px(empty, true);
    DoPropExchange(&px);
}

const std::vector<DispatchMember>& COleControl::DispatchTable() const
{
    static const std::vector<DispatchMember> none;
    return none;
}

DISPID COleControl::GetIDOfName(const std::string& name) const
{
    // The first entry whose name matches wins, so a duplicate name later in the table is never
    // reached by name.
    for (const DispatchMember& m : DispatchTable())
        if (SameName(m.name, name)) return m.id;
    return DISPID_UNKNOWN;
}

bool COleControl::GetProperty(const std::string& name, std::string& value)
{
    for (const DispatchMember& m : DispatchTable())
        if (SameName(m.name, name) && m.get) {
            value = m.get(*this);
            return true;
        }
    return false;
}

bool COleControl::SetProperty(const std::string& name, const std::string& value)
{
    for (const DispatchMember& m : DispatchTable())
        if (SameName(m.name, name) && m.set) {
            m.set(*this, value);
            return true;
        }
    return false;
}

bool COleControl::Invoke(const std::string& name)
{
    for (const DispatchMember& m : DispatchTable())
        if (SameName(m.name, name) && m.invoke) {
            m.invoke(*this);
            return true;
        }
    return false;
}

bool COleControl::InvokeById(DISPID id)
{
    for (const DispatchMember& m : DispatchTable())
        if (m.id == id && m.invoke) {
            m.invoke(*this);
            return true;
        }
    return false;
}

bool COleControl::DoVerb(int verb)
{
    switch (verb) {
    case OLEIVERB_PROPERTIES:
        return OnProperties();
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
        // Without a window there is nothing to show, yet the verb still counts as handled.
        if (m_hWnd) ShowWindow(SW_SHOW);
        return true;
    default:
        return false;
    }
}

// The pages themselves come from the module's factories; a control on its
// own has none to open.
bool COleControl::OnProperties()
{
    return false;
}

void COleControl::OnPaint()
{
    CPaintDC dc(this);
    RECT client;
    GetClientRect(&client);
    OnDraw(&dc, client, dc.m_ps.rcPaint);
}

void COleControl::OnDraw(CDC*, const RECT&, const RECT&) {}

// ---- Property page ---------------------------------------------------------------------------

void COlePropertyPage::ExchangeText(CDataExchange* dx, const char* property, std::string& value)
{
    if (dx->m_bSaveAndValidate) {
        // The lambda captures the member by reference and reads it only in PostProcessing. The
        // member must therefore outlive the exchange, and its value at that later point is what
        // gets written.
        m_pending.push_back({property, [&value] { return value; }});
        return;
    }
    // A control that does not answer the name is passed over. A member with no answering control
    // keeps its value.
    for (COleControl* c : m_controls) {
        std::string text;
        if (c && c->GetProperty(property, text)) {
            value = text;
            return;
        }
    }
}

void COlePropertyPage::ExchangeText(CDataExchange* dx, const char* property, int& value)
{
    if (dx->m_bSaveAndValidate) {
        m_pending.push_back({property, [&value] { return std::to_string(value); }});
        return;
    }
    for (COleControl* c : m_controls) {
        std::string text;
        long v = 0;
        if (c && c->GetProperty(property, text)) {
            // The first answering control ends the search even when its text is not a whole number
            // in int range; the member then stays unchanged.
            if (ParseInteger(text, -2147483647L - 1, 2147483647L, v)) value = static_cast<int>(v);
            return;
        }
    }
}

void COlePropertyPage::ExchangeText(CDataExchange* dx, const char* property, unsigned& value)
{
    if (dx->m_bSaveAndValidate) {
        m_pending.push_back({property, [&value] { return std::to_string(value); }});
        return;
    }
    for (COleControl* c : m_controls) {
        std::string text;
        long v = 0;
        if (c && c->GetProperty(property, text)) {
            // Negative text such as "-1" fails the 0..0xFFFFFFFF range and leaves the member
            // unchanged.
            if (ParseInteger(text, 0, 0xFFFFFFFFL, v)) value = static_cast<unsigned>(v);
            return;
        }
    }
}

void COlePropertyPage::PostProcessing(CDataExchange* dx)
{
    // Queued values reach the controls only on a save while the exchange is still active;
    // otherwise they are dropped.
    if (dx->m_bSaveAndValidate && dx->Active()) {
        // A property no control answers by name transfers nothing.
        for (const Pending& p : m_pending)
            for (COleControl* c : m_controls)
                if (c) c->SetProperty(p.property, p.text());
    }
    // The queue is emptied in every case, so a later exchange never replays stale references.
    m_pending.clear();
}

BOOL COlePropertyPage::OnInitDialog()
{
    return CDialog::OnInitDialog();
}

void COlePropertyPage::OnOK()
{
    CDialog::OnOK();
}

namespace {

COlePropertyPage* PageOf(CDataExchange* dx)
{
    // For a dialog that is not a property page the cast gives null, so the DDP_ functions then do
    // nothing.
    return dynamic_cast<COlePropertyPage*>(dx->m_pDlgWnd);
}

}  // namespace

void DDP_Text(CDataExchange* dx, int, std::string& member, const char* property)
{
    if (COlePropertyPage* page = PageOf(dx)) page->ExchangeText(dx, property, member);
}

void DDP_Text(CDataExchange* dx, int, int& member, const char* property)
{
    if (COlePropertyPage* page = PageOf(dx)) page->ExchangeText(dx, property, member);
}

void DDP_Text(CDataExchange* dx, int, unsigned& member, const char* property)
{
    if (COlePropertyPage* page = PageOf(dx)) page->ExchangeText(dx, property, member);
}

void DDP_PostProcessing(CDataExchange* dx)
{
    if (COlePropertyPage* page = PageOf(dx)) page->PostProcessing(dx);
}
