// Loading images: a photograph or a panorama file by path (a panorama is
// handed to the manager, which opens its window), thumbnails for the browser
// and the tour maker, stamps for the tray, and the list of files one action
// could not load. All on the user-interface thread.
#pragma once

#include "core/win_types.h"

#include <string>
#include <utility>
#include <vector>

struct TessivPanoramaValues;
class Image;

// 0 when a panorama of that path is open already or the file cannot be read
// (out stays null); 1 for a plain image (one reference for the caller); 2
// for a panorama, which is opened in its window (no image returned);
// negative values as the file front door gives them.
int LoadImage(const char* path, Image** out);
// The same; when the file gives no image and opens no panorama, `why` (when
// given) says why in the user's words ("the file is empty", "not a JPEG,
// TIFF, BMP or GIF image", or the reader's own words: "the file ends inside
// a Huffman table"); else, and for a panorama whose window is open
// already, it is emptied.
int LoadImage(const char* path, Image** out, std::string* why);

// The files one user action could not load, and why: the action adds each
// one and tells the user once, at its end, in one message box that names
// them all ("can't load image <path>." and why).
class UnreadableFiles {
public:
    // A file with an empty `why` is not added.
    void Add(const std::string& path, const std::string& why);
    bool Empty() const { return m_files.empty(); }
    // One file: "can't load image <path>." and, on a line of its own, why;
    // several: "can't load N images:" and a line "  <path>: <why>" each.
    std::string Text() const;
    // Shows the message box when a file was added, then forgets them.
    void Tell();

private:
    std::vector<std::pair<std::string, std::string>> m_files;
};
// A save of an image file to `path` that gave `state` (a writer's status,
// not 0) and the SafeSave error `error`: "Can't save image <path>:" and, on
// a line of its own, the cause as the system gives it ("No space left on
// device"), or without one what the status means ("the file could not be
// written"), never the number.
std::string SaveErrorText(int state, const std::string& path, int error);
// Shows it, with the error of the last save of this thread (none for -1,
// the callers' "nothing could be prepared").
void ShowSaveError(int state, const std::string& path);

// A thumbnail of at most `size` pixels, one reference for the caller, or null.
Image* LoadThumbnail(const char* path, int size);
// The same with the file's panorama values.
Image* LoadThumbnailInfo(const char* path, int size, TessivPanoramaValues& values);
// A stamp-size copy at the manager's stamp size, one reference for the caller.
Image* MakeStampImage(Image* image);
