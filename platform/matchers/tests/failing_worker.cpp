// Linked into Hollet for the tests of a run whose memory runs out
// (hollet_failing_worker): OpenCV's default allocator is replaced by one that
// refuses the first request of a megabyte or more made off the main thread,
// as OpenCV refuses an allocation that fails (its StsNoMem error), and
// passes every other to OpenCV's own. So exactly one worker's feature search
// fails, while the other threads go on. Only the tests start this program.
#include <opencv2/core.hpp>

#include <atomic>
#include <thread>

namespace {

class FailingWorkerAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        size_t bytes = CV_ELEM_SIZE(type);
        for (int d = 0; d < dims; ++d) bytes *= static_cast<size_t>(sizes[d]);
        const bool worker = std::this_thread::get_id() != m_mainThread;
        if (!data && bytes >= (size_t{1} << 20) && worker && !m_refused.exchange(true))
            CV_Error(cv::Error::StsNoMem, "refused (tests: a worker's memory runs out)");
        return Std()->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return Std()->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { Std()->deallocate(data); }

private:
    static cv::MatAllocator* Std() { return cv::Mat::getStdAllocator(); }

    const std::thread::id m_mainThread = std::this_thread::get_id();  // made before main runs
    mutable std::atomic<bool> m_refused{false};
};

FailingWorkerAllocator g_allocator;
const bool g_installed = (cv::Mat::setDefaultAllocator(&g_allocator), true);

}  // namespace
