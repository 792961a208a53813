// Out of memory is no error result anywhere in the program: a failed allocation writes one line
// and ends the process at once, without unwinding or clean-up. Linked into every executable.

#include "platform/process/process.h"

#include <cstdlib>
#include <new>
#include <string_view>

namespace {

// Builds "memory allocation of <size> bytes failed" on the stack: 21 prefix characters, at most 20
// digits for a 64-bit size and 14 suffix characters fit in 64.
[[noreturn]] void allocation_failed(std::size_t size) {
  // Formatted by hand: no allocation is possible here.
  char line[64] = "memory allocation of ";
  std::size_t n = 21;
  char digits[24];
  std::size_t d = 0;
  // Digits come out least significant first and are copied back reversed: 4096 yields "6904",
  // written as "4096". The do-while still writes "0" for a size of zero.
  do {
    digits[d++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (d != 0) line[n++] = digits[--d];
  for (const char* p = " bytes failed\n"; *p; ++p) line[n++] = *p;
  qv::platform::write_to_stderr(std::string_view(line, n));
  // abort ends the process without running destructors or atexit handlers.
  std::abort();
}

void* allocate(std::size_t size) {
  // A zero-byte request still gets a distinct non-null pointer by asking malloc for one byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  // Every operator new routes here, the nothrow forms included, so none of them ever returns null.
  if (!p) allocation_failed(size);
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  // posix_memalign rejects alignments below sizeof(void*); a request for 4 on a 64-bit target is
  // raised to 8.
  const std::size_t a =
      static_cast<std::size_t>(align) < sizeof(void*) ? sizeof(void*) : static_cast<std::size_t>(align);
  void* p = nullptr;
  if (::posix_memalign(&p, a, size == 0 ? 1 : size) != 0) allocation_failed(size);
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}

// Memory from both malloc and posix_memalign is released with free, so every delete form ignores
// its size and alignment arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
