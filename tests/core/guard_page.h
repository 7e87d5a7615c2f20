// A page that the test process may not touch. Reading through a pointer into
// it faults (SIGSEGV natively, an access violation on Windows), so a test that
// hands one to the code under test fails if that code ever reads through it.
#pragma once

#include <cstddef>

namespace coretest {

class GuardPage {
  public:
    GuardPage();
    ~GuardPage();
    GuardPage(const GuardPage&) = delete;
    GuardPage& operator=(const GuardPage&) = delete;

    bool valid() const { return page_ != nullptr; }
    void* address() const { return page_; }
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(page_); }
    const char* text() const { return static_cast<const char*>(page_); }

  private:
    void* page_ = nullptr;
    std::size_t size_ = 0;
};

// Asks the system, without faulting, whether the byte at p can be read.
bool CanRead(const void* p);

}  // namespace coretest
