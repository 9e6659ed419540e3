// The viewer's document: one file shown at a time, either a panorama (a
// world map), a plain image or a six-face strip. Pointer files (".qxl")
// name the panorama to show on their first line. It is also the server
// document of the embedded object, whose item has a fixed extent and draws
// nothing.
#pragma once

#include "imaging/image.h"
#include "platform/win/frames/ole_server.h"
#include "worldmap/world_map_base.h"

#include <string>

// What a path's extension makes of it.
enum class VistrelFileKind {
    Pointer,      // "qxl" / "QXL": a text file naming a panorama
    Image,        // a known image extension, or none of three letters
    Unsupported,  // any other three-letter extension
};
VistrelFileKind ClassifyVistrelPath(const char* path);

// The first line of a pointer file, its line break removed. False (one
// ERROR line) when the file cannot be opened or is no small regular file of
// lines no longer than a path; `why` (when given) then says why, as the
// user reads it ("No such file or directory", "not a regular file").
bool ReadFirstLine(const char* path, std::string& line, std::string* why = nullptr);

class CVistrelDoc : public COleServerDoc {
public:
    CVistrelDoc() = default;
    ~CVistrelDoc() override;

    // Failure leaves the document's map and image as they were and tells
    // the user why: "Cannot show <file>:\n<cause>." (the system's text for
    // a file that cannot be opened, "not a regular file" for a pipe or a
    // device, "the file is empty", "not a JPEG, TIFF or BMP image", "not a
    // panorama" for a pointer file's plain image).
    BOOL OnOpenDocument(const char* path) override;
    // Shows nothing any more, as the viewer started empty: the picture,
    // the file's name and its entry in the recent-file list go (a file the
    // view could not show for want of memory).
    void Forget();

    WorldMapBase* worldMap = nullptr;  // one reference held
    Image* image = nullptr;            // one reference held
    bool isFaceStrip = false;

protected:
    COleServerItem* OnGetEmbeddedItem() override;

private:
    BOOL OpenPointerFile(const char* path);
    BOOL OpenImageFile(const char* path);
    void ReplaceContents(WorldMapBase* map, Image* newImage, bool faceStrip);
};

// The embedded object's item: 3000 by 3000 units, drawing nothing.
class CVistrelSrvrItem : public COleServerItem {
public:
    explicit CVistrelSrvrItem(CVistrelDoc* document) : COleServerItem(document) {}
    BOOL OnGetExtent(int aspect, CSize& size) override;
    BOOL OnDraw(CDC* dc, CSize& size) override;
};
