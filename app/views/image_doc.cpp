/*
 * Keeps an image document's single image reference and owns its marker groups, curves and text
 * layer. SetImage takes the new reference before dropping the old one, and the destructor releases
 * or deletes everything held. The curves and text layer are created lazily by the calls that first
 * need them.
 */
#include "app/views/image_doc.h"
#include "app/views/image_view.h"

#include "core/logger.h"
#include "imaging/image.h"
#include "platform/win/gdi/dib.h"
#include "platform/win/gdi/gdi.h"
#include "projectgraph/curvekit/two_d_curves.h"
#include "worldmap/text_cell.h"
#include "worldmap/text_layer.h"

#include <algorithm>

CImageDoc::~CImageDoc()
{
    ReleaseImage(m_image);
    for (MarkerGroup* group : m_groups) delete group;
    delete m_curves;
    delete m_textLayer;
}

void CImageDoc::SetImage(Image* image)
{
    // Adding before releasing keeps the image alive when the same image is set again.
    RefAdd(image);
    ReleaseImage(m_image);
    m_image = image;
}

void CImageDoc::SetImageAndName(Image* image, const char* name)
{
    SetImage(image);
    m_name = name ? name : "";
    SetTitle(m_name.c_str());
}

bool CImageDoc::InitBlank(int width, int height, const char* name)
{
    if (width <= 0 || height <= 0) {
        Logger::log("ERROR CImageDoc::InitBlank bad size %d x %d", 1, width, height);
        return false;
    }
    auto* image = new Image();
    // A nonzero result means failure; the unused image is deleted here.
    if (image->BmpInit(width, height, 3) != 0) {
        delete image;
        return false;
    }
    SetImageAndName(image, name);
    return true;
}

void CImageDoc::CopyImageRegion(Image* source, const RECT* rect, int x, int y)
{
    // Without a source, a rectangle or a document image, nothing is copied and the views are not
    // updated.
    if (!source || !rect || !m_image) return;
    source->CopyDataTo(rect->left, rect->right, rect->top, rect->bottom, m_image, x, y);
    UpdateAllViews(nullptr);
}

MarkerGroup* CImageDoc::AddMarkerGroup(int id, int x, int y)
{
    // An existing id returns that group unchanged; its offset keeps its old value, and the new x
    // and y are ignored.
    if (MarkerGroup* group = FindMarkerGroup(id)) return group;
    auto* group = new MarkerGroup(id, static_cast<int16_t>(x), static_cast<int16_t>(y));
    m_groups.push_back(group);
    return group;
}

MarkerGroup* CImageDoc::FindMarkerGroup(int id) const
{
    for (MarkerGroup* group : m_groups)
        if (group->GetId() == id) return group;
    return nullptr;
}

void CImageDoc::RemoveMarkerGroup(int id)
{
    auto it = std::find_if(m_groups.begin(), m_groups.end(), [id](MarkerGroup* g) { return g->GetId() == id; });
    if (it == m_groups.end()) return;
    delete *it;
    m_groups.erase(it);
}

bool CImageDoc::ToggleMarkerIndex()
{
    bool changed = false;
    // The call comes before `|| changed`, so short-circuiting never skips a group and every group
    // is toggled.
    for (MarkerGroup* group : m_groups) changed = group->ToggleMarkerIndex(2) || changed;
    return changed;
}

bool CImageDoc::ToggleLineVisibility()
{
    // With no curves there is nothing to show or hide, so the result is false.
    if (!m_curves) return false;
    m_curves->SetLineVisibility(2);
    return true;
}

bool CImageDoc::ToggleLineIndex()
{
    return m_curves ? m_curves->ToggleLineIndex(2) : false;
}

TwoDCurves* CImageDoc::GetCurves()
{
    // Created on first use, so the curves exist from then until the document is destroyed.
    if (!m_curves) m_curves = new TwoDCurves();
    return m_curves;
}

void CImageDoc::AddText(const char* text, int x, int y)
{
    if (!text) return;
    // The text layer is created with the first text; null text adds nothing.
    if (!m_textLayer) m_textLayer = new TextLayer();
    auto* cell = new TextCell(text);
    cell->Move(static_cast<int16_t>(x), static_cast<int16_t>(y));
    m_textLayer->AddTextCell(cell);
}
