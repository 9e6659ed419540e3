#include "app/manager/photo_read_ahead.h"

#include "core/file_stamp.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "worldmap/image_file.h"
#include "worldmap/world_map.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace readahead {
namespace {

struct Photo {
    enum class State { kWaiting, kReading, kReady, kDone };
    std::string path;
    State state = State::kWaiting;
    FileStamp stamp;          // taken before the reading, as a load takes it
    Image* image = nullptr;   // held until taken
    size_t bytes = 0;
};

class Reader {
public:
    ~Reader() { Stop(); }

    void Start(const std::vector<std::string>& paths, size_t budget, Preparation preparation)
    {
        Stop();
        std::lock_guard<std::mutex> lock(m_lock);
        m_preparation = std::move(preparation);
        m_paths = paths;
        for (const std::string& p : paths) {
            auto photo = std::make_shared<Photo>();
            photo->path = p;
            m_photos.push_back(std::move(photo));
        }
        m_budget = budget;
        m_held = 0;
        m_next = 0;
        m_stop = false;
        m_resting = false;
        try {
            m_thread = std::thread(&Reader::Run, this);
        } catch (const std::system_error&) {
            m_photos.clear();  // no thread to be had: every load reads its file
            m_resting = true;
        }
    }

    Image* Take(const std::string& path, int tag)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (tag != m_preparation.tag) return nullptr;
        std::shared_ptr<Photo> photo;
        size_t index = 0;
        for (; index < m_photos.size(); ++index)
            if (m_photos[index]->path == path && m_photos[index]->state != Photo::State::kDone) {
                photo = m_photos[index];
                break;
            }
        if (!photo) return nullptr;
        // One the reading is about to begin is waited for; one it would come
        // to only later is read by the caller now, and passed by.
        if (photo->state == Photo::State::kWaiting && !(index == m_next && m_held < m_budget && !m_stop)) {
            photo->state = Photo::State::kDone;
            Advance();
            return nullptr;
        }
        m_changed.wait(lock, [&] { return photo->state == Photo::State::kReady || photo->state == Photo::State::kDone; });
        Image* image = photo->image;
        photo->image = nullptr;
        photo->state = Photo::State::kDone;
        m_held -= photo->bytes;
        photo->bytes = 0;
        Advance();
        const FileStamp stamp = photo->stamp;
        lock.unlock();
        m_changed.notify_all();  // room for the next photograph
        if (image && !(stamp.known && FileStamp::Of(path) == stamp)) {
            Logger::log("ReadAhead: %s changed since it was read", 3, path.c_str());
            ReleaseImage(image);
            image = nullptr;
        }
        return image;
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
        {
            // A load waiting for a photograph the reading will not come to
            // reads it itself.
            std::lock_guard<std::mutex> lock(m_lock);
            for (const std::shared_ptr<Photo>& p : m_photos) {
                ReleaseImage(p->image);
                p->image = nullptr;
                p->state = Photo::State::kDone;
            }
            m_photos.clear();
            m_paths.clear();
            m_held = 0;
        }
        m_changed.notify_all();
    }

    bool Reads(const std::vector<std::string>& paths, int tag)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return !m_stop && !m_paths.empty() && m_paths == paths && m_preparation.tag == tag;
    }

    size_t Held()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_held;
    }

    bool AtRest()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_resting;
    }

private:
    // The reading's next photograph: the first not yet begun, under the lock.
    void Advance()
    {
        while (m_next < m_photos.size() && m_photos[m_next]->state != Photo::State::kWaiting) ++m_next;
    }

    void Run()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_lock);
            Advance();
            if (m_stop || m_next >= m_photos.size()) {
                m_resting = true;
                return;
            }
            if (m_held >= m_budget) {
                m_resting = true;
                m_changed.wait(lock);
                m_resting = false;
                continue;
            }
            const std::shared_ptr<Photo> photo = m_photos[m_next];
            photo->state = Photo::State::kReading;
            lock.unlock();

            const FileStamp stamp = FileStamp::Of(photo->path);
            Image* image = nullptr;
            WorldMap* map = nullptr;
            // A file that is not a plain photograph (a panorama opens as a
            // map), or that cannot be read, is left to the load, which tells
            // why.
            const int status = LoadImageWMap(photo->path.c_str(), &image, &map, true);
            if (map) map->Release();
            if (status != 1 && image) {
                ReleaseImage(image);
                image = nullptr;
            }
            if (image && m_preparation.step && !m_preparation.step(image)) {
                ReleaseImage(image);
                image = nullptr;
            }

            lock.lock();
            photo->stamp = stamp;
            photo->image = image;
            photo->bytes = image ? static_cast<size_t>(image->GetRowByte()) * static_cast<size_t>(image->GetHeight()) : 0;
            photo->state = Photo::State::kReady;
            m_held += photo->bytes;
            lock.unlock();
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Photo>> m_photos;
    Preparation m_preparation;       // set while no reading runs
    std::vector<std::string> m_paths;  // of the reading started last
    size_t m_budget = 0;
    size_t m_held = 0;
    size_t m_next = 0;  // the photograph the reading comes to next
    bool m_stop = false;
    bool m_resting = true;  // waiting for room, or no reading runs
    std::thread m_thread;
};

Reader& TheReader()
{
    static Reader reader;
    return reader;
}

}  // namespace

void Start(const std::vector<std::string>& paths, size_t budgetBytes, Preparation preparation)
{
    TheReader().Start(paths, budgetBytes, std::move(preparation));
}

Image* Take(const std::string& path, int tag)
{
    return TheReader().Take(path, tag);
}

void Stop() { TheReader().Stop(); }

bool Reads(const std::vector<std::string>& paths, int tag) { return TheReader().Reads(paths, tag); }

size_t HeldBytes() { return TheReader().Held(); }

bool AtRest() { return TheReader().AtRest(); }

}  // namespace readahead
