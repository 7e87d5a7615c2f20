#include "guard_page.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace coretest {

#ifdef _WIN32

GuardPage::GuardPage() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    size_ = info.dwPageSize;
    page_ = VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
}

GuardPage::~GuardPage() {
    if (page_ != nullptr)
        VirtualFree(page_, 0, MEM_RELEASE);
}

bool CanRead(const void* p) {
    // Really reads, catching the access violation. ReadProcessMemory would not
    // do: Wine serves it for its own process in a way that ignores PAGE_NOACCESS.
    // The usual objection to IsBadReadPtr, tripping a stack's PAGE_GUARD page,
    // does not apply to the pages tested here.
    return !IsBadReadPtr(p, 1);
}

#else

GuardPage::GuardPage() {
    size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* page = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    page_ = page == MAP_FAILED ? nullptr : page;
}

GuardPage::~GuardPage() {
    if (page_ != nullptr)
        munmap(page_, size_);
}

bool CanRead(const void* p) {
    // The kernel reads the byte for write() and answers EFAULT instead of
    // raising SIGSEGV when it cannot.
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const bool readable = write(fds[1], p, 1) == 1;
    close(fds[0]);
    close(fds[1]);
    return readable;
}

#endif

}  // namespace coretest
