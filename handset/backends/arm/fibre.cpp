#include "handset/backends/arm/fibre.h"

#include <sys/mman.h>

#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define ZX_ASAN_FIBRES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZX_ASAN_FIBRES 1
#endif
#endif
#if defined(ZX_ASAN_FIBRES)
#include <sanitizer/common_interface_defs.h>
#endif

namespace handset::arm {
namespace {

// The fibre whose body is about to start on this thread: makecontext
// passes its routine no pointer.
thread_local Fibre *t_starting = nullptr;

// Saves the running context in `from` and runs `to`, until something runs
// `from` again. AddressSanitizer's own swapcontext warns on standard error
// in every run that it may be wrong; the switches are announced to it
// (below), so there the pair of calls it does not watch does the same.
__attribute__((noinline)) void SwitchContext(ucontext_t *from, ucontext_t *to) {
#if defined(ZX_ASAN_FIBRES)
    volatile bool resumed = false;
    getcontext(from);
    if (resumed) return;
    resumed = true;
    setcontext(to);
#else
    swapcontext(from, to);
#endif
}

// Under AddressSanitizer each switch is announced, or the sanitizer takes
// the other stack for an overflow of this one.
void AnnounceSwitch(void **fake_stack, const void *bottom, size_t size) {
#if defined(ZX_ASAN_FIBRES)
    __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
    (void)fake_stack, (void)bottom, (void)size;
#endif
}

void ArrivedFrom(void *fake_stack, const void **bottom, size_t *size) {
#if defined(ZX_ASAN_FIBRES)
    __sanitizer_finish_switch_fiber(fake_stack, bottom, size);
#else
    (void)fake_stack, (void)bottom, (void)size;
#endif
}

}  // namespace

std::unique_ptr<Fibre> Fibre::Make(std::function<void()> body) {
    void *mapping = mmap(nullptr, kGuardBytes + kStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    std::unique_ptr<Fibre> fibre(new Fibre);
    fibre->body_ = std::move(body);
    fibre->mapping_ = static_cast<uint8_t *>(mapping);
    mprotect(mapping, kGuardBytes, PROT_NONE);
    getcontext(&fibre->fibre_);
    fibre->fibre_.uc_stack.ss_sp = fibre->mapping_ + kGuardBytes;
    fibre->fibre_.uc_stack.ss_size = kStackBytes;
    fibre->fibre_.uc_link = nullptr;
    makecontext(&fibre->fibre_, &Fibre::Main, 0);
    return fibre;
}

Fibre::~Fibre() {
    if (mapping_ != nullptr) munmap(mapping_, kGuardBytes + kStackBytes);
}

void Fibre::Resume() {
    if (finished_ || abandoned_) return;
    if (!started_) {
        started_ = true;
        t_starting = this;
    }
    AnnounceSwitch(&host_fake_stack_, stack_bottom(), kStackBytes);
    SwitchContext(&host_, &fibre_);
    ArrivedFrom(host_fake_stack_, nullptr, nullptr);
}

void Fibre::Suspend() {
    AnnounceSwitch(&fibre_fake_stack_, host_bottom_, host_size_);
    SwitchContext(&fibre_, &host_);
    ArrivedFrom(fibre_fake_stack_, &host_bottom_, &host_size_);
}

void Fibre::Abandon() {
    abandoned_ = true;
    ToHostForGood();
}

// The last switch: this stack is not used again.
void Fibre::ToHostForGood() {
    AnnounceSwitch(nullptr, host_bottom_, host_size_);
    setcontext(&host_);
    __builtin_trap();
}

void Fibre::Main() {
    Fibre *fibre = t_starting;
    t_starting = nullptr;
    ArrivedFrom(nullptr, &fibre->host_bottom_, &fibre->host_size_);
    fibre->body_();
    fibre->finished_ = true;
    fibre->ToHostForGood();
}

}  // namespace handset::arm
