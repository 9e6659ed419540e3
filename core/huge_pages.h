// Huge pages for the heap. Where the kernel gives huge pages only to memory
// that asks for them ("madvise" mode), glibc's allocator asks only when told
// so before a program starts (GLIBC_TUNABLES glibc.malloc.hugetlb=1). In a
// program whose large buffers are written once each (photographs decoded,
// scale spaces, maps), faulting them in page by page in small pages costs as
// much as the work itself, so such a program starts itself once more with the
// setting, first thing in main. Programs it starts inherit the setting and do
// not restart.
#pragma once

namespace hugepages {

// Starts the program again (the same file and arguments) with the setting,
// when the kernel gives huge pages on request and the setting is not on yet;
// otherwise, or when the new start fails, returns and the program runs as it
// is. `argv` is main's.
void RestartWithHugePages(char** argv);

// Whether this process's heap asks for huge pages (the setting is on).
bool HeapUsesHugePages();

}  // namespace hugepages
