// The few runtime pieces the WebAssembly module needs, written here so the
// module imports nothing: allocation that traps instead of throwing, and a
// reference to the constructor list so the linker does not wrap every export
// in constructor and destructor calls.
#include <cstdlib>
#include <new>

extern "C" void __wasm_call_ctors(void);

namespace {
bool constructed = false;
}

// Called from the session constructor path; cheap after the first call.
extern "C" void ludra_runtime_init() {
    if (!constructed) {
        constructed = true;
        __wasm_call_ctors();
    }
}

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) __builtin_trap();
    return p;
}

void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
