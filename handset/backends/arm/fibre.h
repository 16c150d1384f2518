// A routine run on a stack of its own, switched to from the host's stack
// and back: the emulated CPU runs its one emulation on a fibre, so that a
// call into emulated code only switches to it and back instead of entering
// the emulator anew. One thread switches; nothing here is shared between
// threads.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace handset::arm {

class Fibre {
public:
    // A fibre that will run `body` at its first Resume; nullptr when the
    // host has no memory for its stack.
    static std::unique_ptr<Fibre> Make(std::function<void()> body);
    ~Fibre();
    Fibre(const Fibre &) = delete;
    Fibre &operator=(const Fibre &) = delete;

    // From the host: starts the body, or goes on where it suspended, until
    // it suspends, returns or is abandoned. Does nothing after either.
    void Resume();
    // From the body: back to the host, until the next Resume.
    void Suspend();
    // From a signal handler on the fibre's stack: back to the host for
    // good, the stack left as it is. Async-signal-safe.
    [[noreturn]] void Abandon();

    bool started() const { return started_; }
    bool finished() const { return finished_; }    // the body returned
    bool abandoned() const { return abandoned_; }  // never resumed again

private:
    Fibre() = default;
    static void Main();
    const void *stack_bottom() const { return mapping_ + kGuardBytes; }
    [[noreturn]] void ToHostForGood();

    // The body's stack, as large as a thread's: the emulator's translator
    // and the services its traps run (decoding sounds among them) use it.
    // Below it a guard, which an overflow hits.
    static constexpr size_t kStackBytes = 8u << 20;
    static constexpr size_t kGuardBytes = 64u << 10;

    std::function<void()> body_;
    ucontext_t host_{};
    ucontext_t fibre_{};
    uint8_t *mapping_ = nullptr;  // guard, then the stack
    bool started_ = false;
    bool finished_ = false;
    bool abandoned_ = false;
    // What AddressSanitizer is told of each switch: the host's stack as it
    // was left, and each side's fake stack.
    const void *host_bottom_ = nullptr;
    size_t host_size_ = 0;
    void *host_fake_stack_ = nullptr;
    void *fibre_fake_stack_ = nullptr;
};

}  // namespace handset::arm
