/*
 * Wraps the tree view and its image list in MFC-style classes. `CImageList` keeps
 * reference-counted pictures, either cut in equal tiles from a bitmap resource or added one by
 * one. `CTreeCtrl` does no tree work itself. Each method fills a `TVITEM`, `TVINSERTSTRUCT` or
 * `TVHITTESTINFO` and sends the matching `TVM_` message to its window, and that window's handler
 * keeps the items. Getters return 0, FALSE, null or an empty string when the window reports
 * failure.
 */
#include "platform/win/controls/tree_ctrl.h"

#include "core/logger.h"
#include "platform/win/window/resources.h"

// ---- CImageList -------------------------------------------------------------------------

BOOL CImageList::Create(UINT bitmapId, int width, int, COLORREF maskColor)
{
    // An unknown resource or a width of zero or less is refused before the old pictures are
    // touched.
    Image* strip = win::Resources::FindBitmap(bitmapId);
    if (!strip || width <= 0) {
        Logger::log("ERROR CImageList::Create no bitmap resource %u", 1, bitmapId);
        return FALSE;
    }
    // From here the list is replaced. A later tile that fails leaves FALSE with only the tiles cut
    // so far.
    m_pictures.clear();
    m_width = width;
    m_height = strip->GetHeight();
    m_maskColor = maskColor;
    // A list cut from a bitmap always counts as masked, with `maskColor` giving its transparent
    // pixels.
    m_hasMask = true;
    // Cuts tiles from left to right and drops a remainder narrower than `width`. A strip 100 wide
    // cut at 16 gives 6 tiles from columns 0 to 95, and its last 4 columns go unused.
    for (int x = 0; x + width <= strip->GetWidth(); x += width) {
        auto* tile = new Image();
        if (!tile->Create(width, m_height, strip->GetChannels(), strip->GetDataType())) {
            delete tile;
            return FALSE;
        }
        // The source bounds are given as the last column and the last row, hence the `- 1`.
        strip->CopyDataTo(x, x + width - 1, 0, m_height - 1, tile, 0, 0);
        m_pictures.push_back(RefPtr<Image>::adopt(tile));
    }
    return TRUE;
}

// Clears the pictures and records the size and mask flag. The initial and grow counts are ignored.
BOOL CImageList::Create(int width, int height, UINT flags, int, int)
{
    m_pictures.clear();
    m_width = width;
    m_height = height;
    m_hasMask = (flags & ILC_MASK) != 0;
    return TRUE;
}

int CImageList::Add(Image* picture, COLORREF maskColor)
{
    if (!picture) return -1;
    // The mask colour belongs to the whole list, so the last `Add` sets it for every picture.
    m_maskColor = maskColor;
    m_pictures.push_back(RefPtr<Image>::share(picture));
    // Returns the new picture's index. After three pictures, the fourth `Add` returns 3.
    return static_cast<int>(m_pictures.size()) - 1;
}

Image* CImageList::GetImage(int index) const
{
    // Out-of-range indexes, negative ones included, give null rather than failing.
    if (index < 0 || static_cast<size_t>(index) >= m_pictures.size()) return nullptr;
    return m_pictures[static_cast<size_t>(index)].get();
}

BOOL CImageList::DeleteImageList()
{
    m_pictures.clear();
    return TRUE;
}

// ---- CTreeCtrl ---------------------------------------------------------------------------

BOOL CTreeCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // The class name must match the one the tree's window class is registered under. `WS_CHILD` is
    // always added.
    return CreateEx(0, "TreeView", "", style | WS_CHILD, rect, parent, id);
}

HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCT* insert)
{
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(insert)));
}

HTREEITEM CTreeCtrl::InsertItem(const char* text, HTREEITEM parent, HTREEITEM after)
{
    TVINSERTSTRUCT insert;
    insert.hParent = parent;
    insert.hInsertAfter = after;
    insert.item.mask = TVIF_TEXT;
    // The insert handler only reads `pszText`, copying it into the item.
    insert.item.pszText = const_cast<char*>(text);
    return InsertItem(&insert);
}

HTREEITEM CTreeCtrl::InsertItem(const char* text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
{
    TVINSERTSTRUCT insert;
    insert.hParent = parent;
    insert.hInsertAfter = after;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = const_cast<char*>(text);
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    return InsertItem(&insert);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item)
{
    return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::DeleteAllItems()
{
    // `TVI_ROOT` stands for the whole tree, so this deletes every item, and a deletion
    // notification is sent for each one.
    return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code)
{
    return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const
{
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item)
{
    // `TVGN_CARET` makes the item the selection, and the parent is notified and may veto the
    // change.
    return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::SelectSetFirstVisible(HTREEITEM item)
{
    return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::GetItem(TVITEM* item) const
{
    return static_cast<BOOL>(SendMessage(TVM_GETITEM, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::SetItem(TVITEM* item)
{
    return static_cast<BOOL>(SendMessage(TVM_SETITEM, 0, reinterpret_cast<LPARAM>(item)));
}

std::string CTreeCtrl::GetItemText(HTREEITEM item) const
{
    char buffer[1024];
    TVITEM tv;
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = buffer;
    // The handler copies at most 1023 characters and always ends them with a terminator. An
    // unknown item gives an empty string.
    tv.cchTextMax = sizeof buffer;
    if (!GetItem(&tv)) return std::string();
    return buffer;
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, const char* text)
{
    TVITEM tv;
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = const_cast<char*>(text);
    return SetItem(&tv);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const
{
    TVITEM tv;
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    // An unknown item gives 0, the same as an item whose stored data is 0.
    return GetItem(&tv) ? static_cast<DWORD_PTR>(tv.lParam) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data)
{
    TVITEM tv;
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    tv.lParam = static_cast<LPARAM>(data);
    return SetItem(&tv);
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const
{
    TVITEM tv;
    tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tv.hItem = item;
    if (!GetItem(&tv)) return FALSE;
    image = tv.iImage;
    selectedImage = tv.iSelectedImage;
    return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage)
{
    TVITEM tv;
    tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    tv.hItem = item;
    tv.iImage = image;
    tv.iSelectedImage = selectedImage;
    return SetItem(&tv);
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const
{
    TVITEM tv;
    tv.mask = TVIF_STATE;
    tv.hItem = item;
    tv.stateMask = mask;
    // Only the state bits named in `mask` are returned. An unknown item gives 0.
    return GetItem(&tv) ? tv.state : 0;
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const
{
    TVITEM tv;
    tv.mask = TVIF_CHILDREN;
    tv.hItem = item;
    // True also for an item marked as having children through `TVIF_CHILDREN` before any have been
    // inserted.
    return GetItem(&tv) ? (tv.cChildren != 0) : FALSE;
}

UINT CTreeCtrl::GetCount() const
{
    return static_cast<UINT>(SendMessage(TVM_GETCOUNT));
}

CImageList* CTreeCtrl::SetImageList(CImageList* list, int type)
{
    // Returns the list that was set before, or null.
    return reinterpret_cast<CImageList*>(
        SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(type), reinterpret_cast<LPARAM>(list)));
}

CImageList* CTreeCtrl::GetImageList(UINT type) const
{
    return reinterpret_cast<CImageList*>(SendMessage(TVM_GETIMAGELIST, type));
}

BOOL CTreeCtrl::SortChildren(HTREEITEM item)
{
    // A `wParam` of 0 sorts only the item's direct children, not deeper levels.
    return static_cast<BOOL>(SendMessage(TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM item)
{
    return static_cast<BOOL>(SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM CTreeCtrl::HitTest(POINT point, UINT* flags) const
{
    // `flags` is optional. Where no item is hit, null is returned and the flags say
    // `TVHT_NOWHERE`.
    TVHITTESTINFO info{point, 0, nullptr};
    SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info));
    if (flags) *flags = info.flags;
    return info.hItem;
}
