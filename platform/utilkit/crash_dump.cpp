/*
 * Turns an exception escaping a guarded call into a CrashDump that carries a CrashRecord
 * (demangled type, message, thread id, stack addresses), and writes such a record as a text report
 * in the log folder. The addresses are resolved to symbol names only when GenerateDump writes the
 * report.
 */
#include "platform/utilkit/crash_dump.h"

#include "platform/utilkit/log_base.h"
#include "core/logger.h"
#include "core/safe_save.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <typeinfo>

#include <cxxabi.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kMaxFrames = 64;

// On a nonzero status or a null result, the raw mangled name is returned instead.
std::string Demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// Built without allocating where it can: the failure may be an exhausted heap.
CrashRecord MakeRecord(const std::exception* e)
{
    CrashRecord record;
    try {
        record.type = e ? Demangled(typeid(*e).name()) : std::string("unknown");
        record.message = e ? e->what() : "";
        // This is the kernel thread id from gettid, not a pthread handle.
        record.threadId = static_cast<uint64_t>(::syscall(SYS_gettid));
        void* frames[kMaxFrames];
        // The backtrace is taken inside the handler, so the stack begins at MakeRecord and
        // RunGuarded, not at the throw. At most kMaxFrames addresses are kept.
        const int n = ::backtrace(frames, kMaxFrames);
        record.frames.assign(frames, frames + n);
    } catch (const std::bad_alloc&) {
        // Keep whatever was filled in: a dump with less is better than none.
    }
    return record;
}

}  // namespace

void CrashDump::MapSEtoCE() {}

void CrashDump::RunGuarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (const CrashDump&) {
        // A CrashDump from a nested RunGuarded passes through unchanged, which keeps the record
        // taken nearest the failure.
        throw;
    } catch (const std::exception& e) {
        Logger::log("ERROR CrashDump::RunGuarded() %s: %s", 1, Demangled(typeid(e).name()).c_str(), e.what());
        throw CrashDump(MakeRecord(&e));
    } catch (...) {
        Logger::log("ERROR CrashDump::RunGuarded() unknown exception", 1);
        throw CrashDump(MakeRecord(nullptr));
    }
}

bool CrashDump::GenerateDump(const CrashRecord* record, const char* name)
{
    if (!record) {
        Logger::log("ERROR CrashDump::GenerateDump() no record", 1);
        return false;
    }
    char stamp[100];
    char when[100];
    // stamp names the file and when goes into the text. A zero length from either stops before any
    // file is opened.
    if (LogBase::makeTimeString(stamp, sizeof stamp, false) == 0 || LogBase::makeTimeString(when, sizeof when, true) == 0) {
        Logger::log("ERROR CrashDump::GenerateDump() no time", 1);
        return false;
    }
    const std::string prefix = name ? name : "";
    // For the name "Blend" this is <log folder>/Blend<stamp>.dmp.txt.
    const std::string path = LogBase::getPath_log() + "/" + prefix + stamp + ".dmp.txt";
    // A report that cannot be written is logged by the save, with its cause.
    SafeSave save(path);
    if (!save.Begin()) return false;
    FILE* f = save.Stream();
    std::fprintf(f, "name: %s\ntime: %s\nthread: %llu\nexception: %s\nwhat: %s\nbacktrace:\n", prefix.c_str(), when,
                 static_cast<unsigned long long>(record->threadId), record->type.c_str(), record->message.c_str());
    if (!record->frames.empty()) {
        // backtrace_symbols returns one malloc'd block holding every string, freed as a whole.
        // When it is null, each frame is printed as a bare address.
        std::unique_ptr<char*, decltype(&std::free)> symbols(
            ::backtrace_symbols(record->frames.data(), static_cast<int>(record->frames.size())), &std::free);
        for (size_t i = 0; i < record->frames.size(); ++i) {
            if (symbols) std::fprintf(f, "  #%zu %s\n", i, symbols.get()[i]);
            else std::fprintf(f, "  #%zu %p\n", i, record->frames[i]);
        }
    }
    if (!save.Commit()) return false;
    Logger::log("CrashDump::GenerateDump() wrote %s", 4, path.c_str());
    return true;
}
