/*
 * Keeps resources as named modules, each holding per-kind maps keyed by id. Modules live in one
 * registry behind a mutex and are made on first request. The static Resources lookups go through
 * Search, which asks the calling thread's current module, as selected by a ModuleScope, and then
 * the "app" module. Pointers handed out point into a module's maps and stay usable until that
 * module is cleared. CommandPrompt, CommandTip, DocStringField and the C-style LoadString all
 * build on the string lookup.
 */
#include "platform/win/window/resources.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace win {

namespace {
std::mutex g_modulesLock;
std::map<std::string, std::unique_ptr<ResourceModule>>& Modules()
{
    // Allocated and never deleted, so the map and the modules it owns outlive static destruction,
    // and module references handed out stay valid.
    static auto* modules = new std::map<std::string, std::unique_ptr<ResourceModule>>();
    return *modules;
}
// Null outside any ModuleScope, and then Search consults only the application's module.
thread_local ResourceModule* t_current = nullptr;

// Current module first, then the application's.
template <class F>
auto Search(F find) -> decltype(find(Resources::App()))
{
    // The first truthy result wins. For HasIcon and HasCursor, a false from the current module
    // still falls back to the application's.
    if (t_current) {
        if (auto found = find(*t_current)) return found;
    }
    return find(Resources::App());
}
}  // namespace

const std::string* ResourceModule::FindString(UINT id) const
{
    auto it = m_strings.find(id);
    return it == m_strings.end() ? nullptr : &it->second;
}

std::vector<UINT> ResourceModule::DialogIds() const
{
    std::vector<UINT> ids;
    // Ascending order, because std::map iterates by key.
    for (const auto& [id, dialog] : m_dialogs) ids.push_back(id);
    return ids;
}

const DialogTemplate* ResourceModule::FindDialog(UINT id) const
{
    auto it = m_dialogs.find(id);
    return it == m_dialogs.end() ? nullptr : &it->second;
}

const MenuTemplate* ResourceModule::FindMenu(UINT id) const
{
    auto it = m_menus.find(id);
    return it == m_menus.end() ? nullptr : &it->second;
}

const ToolBarTemplate* ResourceModule::FindToolBar(UINT id) const
{
    auto it = m_toolBars.find(id);
    return it == m_toolBars.end() ? nullptr : &it->second;
}

const std::vector<Accelerator>* ResourceModule::FindAccelerators(UINT id) const
{
    auto it = m_accelerators.find(id);
    return it == m_accelerators.end() ? nullptr : &it->second;
}

Image* ResourceModule::FindBitmap(UINT id) const
{
    auto it = m_bitmaps.find(id);
    // A raw pointer; the module keeps its own reference for as long as the entry exists.
    return it == m_bitmaps.end() ? nullptr : it->second.get();
}

void ResourceModule::AddIcon(UINT id, Image* picture)
{
    // The id counts as an icon even with no picture, so HasIcon is true while FindIconPicture
    // returns null.
    m_icons.insert(id);
    // A later AddIcon with a null picture leaves an earlier picture for the same id in place.
    if (picture) m_iconPictures[id] = RefPtr<Image>::share(picture);
}

Image* ResourceModule::FindIconPicture(UINT id) const
{
    auto it = m_iconPictures.find(id);
    return it == m_iconPictures.end() ? nullptr : it->second.get();
}

// The module object stays in the registry, so references to it from Module() remain valid after
// clearing.
void ResourceModule::Clear()
{
    m_strings.clear();
    m_dialogs.clear();
    m_menus.clear();
    m_toolBars.clear();
    m_accelerators.clear();
    m_bitmaps.clear();
    m_icons.clear();
    m_iconPictures.clear();
    m_cursors.clear();
}

ResourceModule& Resources::App()
{
    return Module("app");
}

ResourceModule& Resources::Module(const std::string& name)
{
    // The lock guards only the registry; adding to or reading from a module's maps is not covered
    // by it.
    std::lock_guard<std::mutex> guard(g_modulesLock);
    auto& modules = Modules();
    auto it = modules.find(name);
    // Any unknown name makes a new empty module, so a misspelt name silently gets a module of its
    // own.
    if (it == modules.end()) it = modules.emplace(name, std::make_unique<ResourceModule>(name)).first;
    return *it->second;
}

const std::string* Resources::FindString(UINT id)
{
    return Search([id](ResourceModule& m) { return m.FindString(id); });
}

std::string Resources::LoadString(UINT id)
{
    const std::string* s = FindString(id);
    // A missing id and a stored empty string both give an empty result here.
    return s ? *s : std::string();
}

const DialogTemplate* Resources::FindDialog(UINT id)
{
    return Search([id](ResourceModule& m) { return m.FindDialog(id); });
}

const MenuTemplate* Resources::FindMenu(UINT id)
{
    return Search([id](ResourceModule& m) { return m.FindMenu(id); });
}

const ToolBarTemplate* Resources::FindToolBar(UINT id)
{
    return Search([id](ResourceModule& m) { return m.FindToolBar(id); });
}

const std::vector<Accelerator>* Resources::FindAccelerators(UINT id)
{
    return Search([id](ResourceModule& m) { return m.FindAccelerators(id); });
}

Image* Resources::FindBitmap(UINT id)
{
    return Search([id](ResourceModule& m) { return m.FindBitmap(id); });
}

bool Resources::HasIcon(UINT id)
{
    return Search([id](ResourceModule& m) { return m.HasIcon(id); });
}

Image* Resources::FindIconPicture(UINT id)
{
    return Search([id](ResourceModule& m) { return m.FindIconPicture(id); });
}

bool Resources::HasCursor(UINT id)
{
    return Search([id](ResourceModule& m) { return m.HasCursor(id); });
}

void Resources::ClearAll()
{
    std::lock_guard<std::mutex> guard(g_modulesLock);
    // Empties every module but keeps all of them registered.
    for (auto& [name, module] : Modules()) module->Clear();
}

// Saving the outer selection lets scopes nest. They must end in reverse order on the same thread,
// since t_current is thread-local.
ModuleScope::ModuleScope(ResourceModule& module) : m_previous(t_current)
{
    t_current = &module;
}

ModuleScope::~ModuleScope()
{
    t_current = m_previous;
}

std::string CommandPrompt(UINT id)
{
    const std::string text = Resources::LoadString(id);
    // For "Open\nOpen a file", the prompt is "Open" and the tip is "Open a file". With no line
    // break, the prompt is the whole text and the tip is empty.
    const size_t nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl);
}

std::string CommandTip(UINT id)
{
    const std::string text = Resources::LoadString(id);
    const size_t nl = text.find('\n');
    return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

std::string DocStringField(const std::string& docString, int index)
{
    size_t start = 0;
    // Skips `index` line breaks. For "A\nB\nC" with index 1, start becomes 2, end is 3, and the
    // result is "B". Index 5 runs out of breaks and gives empty. An index of 0 or less returns the
    // first field.
    for (int i = 0; i < index; ++i) {
        const size_t nl = docString.find('\n', start);
        if (nl == std::string::npos) return std::string();
        start = nl + 1;
    }
    const size_t end = docString.find('\n', start);
    return docString.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace win

int LoadString(HINSTANCE, UINT id, char* buffer, int maxCount)
{
    // The instance is ignored; the lookup is the same current-then-app search. For "Hello" with
    // maxCount 4, it copies "Hel", terminates the buffer and returns 3.
    if (!buffer || maxCount <= 0) return 0;
    const std::string* s = win::Resources::FindString(id);
    if (!s) {
        buffer[0] = '\0';
        return 0;
    }
    const int n = std::min<int>(static_cast<int>(s->size()), maxCount - 1);
    std::memcpy(buffer, s->data(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}
