// The few C++ run-time pieces the 1ZANTOR image uses, defined here so that linking them
// statically does not bring in the exception machinery and unwinder they would otherwise need
// (about 80 KB of an image that travels with every archive). The image throws nothing: where
// the library would throw (memory exhausted, a container grown past its largest size), the
// program ends at once, as an uncaught exception would end it.
#include <cstdarg>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void endProgram() { std::abort(); }

void* allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) endProgram();
  return block;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  void* block = nullptr;
  const std::size_t boundary = static_cast<std::size_t>(alignment);
  if (posix_memalign(&block, boundary < sizeof(void*) ? sizeof(void*) : boundary,
                     size == 0 ? 1 : size) != 0) {
    endProgram();
  }
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

// What the standard containers and strings call where they would throw.
namespace std {
void __throw_bad_alloc() { endProgram(); }
void __throw_bad_array_new_length() { endProgram(); }
void __throw_length_error(const char*) { endProgram(); }
void __throw_logic_error(const char*) { endProgram(); }
void __throw_out_of_range(const char*) { endProgram(); }
void __throw_out_of_range_fmt(const char*, ...) { endProgram(); }
}  // namespace std
