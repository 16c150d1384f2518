/*
 * Turns raw terminal bytes into handset key events in two stages. KeyDecoder gathers bytes, escape
 * sequences included, into keyboard inputs; HoldTracker follows one key at a time and tells
 * presses, holds and releases apart; Keypad feeds the first into the second and translates the
 * result. A terminal sends no key-up, so a release is inferred from silence or from another key.
 * Both stages therefore depend on the caller to call Expire when Deadline passes, with times from
 * the same clock as those given to Feed.
 */
#include "handset/terminal/keypad.h"

#include <algorithm>
#include <cstdlib>

namespace handset {

namespace {

// Tokens of the hold tracker: a handset key is its Key value, the handset's
// own keys come after.
constexpr int kSilentToken = 1000;
// Tokens share one number space with the Key values, so no Key may take the value of either of
// these.
constexpr int kCameraToken = 1001;

// The keyboard map's action for a keyboard key (keys.h names them).
std::optional<KeyboardInput> Keyboard(const std::string &keyboard) {
    return KeyboardActionOf(keyboard);
}

// Function keys F1 to F6.
std::optional<KeyboardInput> FunctionKey(int number) {
    return Keyboard("F" + std::to_string(number));
}

// A plain byte: control characters, and what a key types.
std::optional<KeyboardInput> PlainByte(uint8_t byte) {
    switch (byte) {
        case 0x03: return Keyboard("Ctrl-C");
        case '\r':
        case '\n': return Keyboard("Enter");
        case 0x7f:
        case 0x08: return Keyboard("Backspace");
        case '\t': return Keyboard("Tab");
        case ' ': return Keyboard("Space");
        default: break;
    }
    // Drops the remaining control characters and everything from 0x7f up, which includes the bytes
    // of non-ASCII UTF-8 text.
    if (byte <= ' ' || byte >= 0x7f) return std::nullopt;
    return Keyboard(std::string(1, static_cast<char>(byte)));
}

// The final byte after ESC O: cursor and function keys in application mode,
// and the numeric keypad, which types as the main keys do.
std::optional<KeyboardInput> Ss3Key(uint8_t byte) {
    // The letters p to y stand for the digits 0 to 9 in order: 's' is three past 'p' and gives
    // "3".
    if (byte >= 'p' && byte <= 'y')
        return Keyboard(std::string(1, static_cast<char>('0' + byte - 'p')));
    switch (byte) {
        case 'A': return Keyboard("Up");
        case 'B': return Keyboard("Down");
        case 'C': return Keyboard("Right");
        case 'D': return Keyboard("Left");
        case 'F': return Keyboard("End");
        case 'M': return Keyboard("Enter");  // keypad Enter
        case 'P': return FunctionKey(1);
        case 'Q': return FunctionKey(2);
        case 'R': return FunctionKey(3);
        case 'S': return FunctionKey(4);
        case 'j': return Keyboard("*");
        case 'k': return Keyboard("+");
        case 'm': return Keyboard("-");
        default: return std::nullopt;
    }
}

// ESC [ n ~ : editing and function keys by number.
std::optional<KeyboardInput> TildeKey(int number) {
    switch (number) {
        case 3: return Keyboard("Delete");
        case 4:
        case 8: return Keyboard("End");
        case 5: return Keyboard("PgUp");
        case 6: return Keyboard("PgDn");
        case 11:
        case 12:
        case 13:
        case 14:
        // The numbers 11 to 15 are F1 to F5, so 15 gives 5. The sequence skips 16, which is why F6
        // has a case of its own at 17.
        case 15: return FunctionKey(number - 10);
        case 17: return FunctionKey(6);
        default: return std::nullopt;
    }
}

constexpr size_t kMaxCsiParams = 16;

}  // namespace

// --- KeyDecoder -------------------------------------------------------------

void KeyDecoder::Feed(uint8_t byte, int64_t now_ms, std::vector<KeyboardInput> &out) {
    // Settles an overdue sequence first, so a byte that comes after the timeout starts afresh
    // instead of completing an old Esc.
    Expire(now_ms, out);
    switch (state_) {
        case State::Ground: Ground(byte, now_ms, out); return;
        case State::Escape:
            if (byte == '[') {
                state_ = State::Csi;
                params_.clear();
            } else if (byte == 'O') {
                state_ = State::Ss3;
            } else {
                // Esc, then a key of its own (also Esc again, for a held Esc).
                out.push_back(*Keyboard("Esc"));
                state_ = State::Ground;
                Ground(byte, now_ms, out);
            }
            return;
        case State::Csi:
            if (byte >= 0x40 && byte <= 0x7e) {
                // Ground is set before FinishCsi because FinishCsi may move on to ConsoleFunction;
                // the other order would undo that.
                state_ = State::Ground;
                // A sequence longer than any key's names no key.
                if (params_.size() <= kMaxCsiParams) FinishCsi(byte, out);
            } else if (byte >= 0x20 && byte <= 0x3f) {
                // Lets the text grow to one character past the limit and then stop. That extra
                // character marks the sequence as too long when its final byte comes, and memory
                // stays bounded however long it runs.
                if (params_.size() <= kMaxCsiParams) {
                    params_.push_back(static_cast<char>(byte));
                }
            } else {
                state_ = State::Ground;  // no sequence we know: drop it
                // A control character in mid-sequence is a key in its own right: Ctrl-C still
                // quits, and a new ESC starts the next sequence.
                if (byte < 0x20) Ground(byte, now_ms, out);
            }
            return;
        case State::Ss3:
            state_ = State::Ground;
            if (std::optional<KeyboardInput> input = Ss3Key(byte)) out.push_back(*input);
            return;
        case State::ConsoleFunction:
            state_ = State::Ground;
            // The letter gives the number: 'C' is two past 'A', so F3.
            if (byte >= 'A' && byte <= 'E') {
                if (std::optional<KeyboardInput> input = FunctionKey(byte - 'A' + 1)) {
                    out.push_back(*input);
                }
            }
            return;
    }
}

void KeyDecoder::Ground(uint8_t byte, int64_t now_ms, std::vector<KeyboardInput> &out) {
    if (byte == 0x1b) {
        state_ = State::Escape;
        // The timeout runs from the ESC byte and is not extended by the bytes that follow it.
        escape_at_ms_ = now_ms;
        return;
    }
    if (std::optional<KeyboardInput> input = PlainByte(byte)) {
        out.push_back(*input);
    }
}

// The number is read up to the first character that is no digit, so "15;5" gives 15, which is F5.
// Without parameters it is 0, for which TildeKey has no key.
void KeyDecoder::FinishCsi(uint8_t final_byte, std::vector<KeyboardInput> &out) {
    // Modifiers (";5" and so on) change nothing: Ctrl-Up is still CUP.
    int first = std::atoi(params_.c_str());
    std::optional<KeyboardInput> key;
    switch (final_byte) {
        case 'A': key = Keyboard("Up"); break;
        case 'B': key = Keyboard("Down"); break;
        case 'C': key = Keyboard("Right"); break;
        case 'D': key = Keyboard("Left"); break;
        case 'F': key = Keyboard("End"); break;
        case 'P': key = FunctionKey(1); break;
        case 'Q': key = FunctionKey(2); break;
        case 'R': key = FunctionKey(3); break;
        case 'S': key = FunctionKey(4); break;
        case '~': key = TildeKey(first); break;
        case '[':
            // The Linux console writes F1 to F5 as ESC [ [ A to E.
            if (params_.empty()) {
                state_ = State::ConsoleFunction;  // one more byte: A to E
                return;
            }
            break;
        default: break;
    }
    if (key) out.push_back(*key);
}

void KeyDecoder::Expire(int64_t now_ms, std::vector<KeyboardInput> &out) {
    if (state_ == State::Ground || now_ms - escape_at_ms_ < kEscTimeoutMs) {
        return;
    }
    // Whatever stands unfinished was typed, not sent as one sequence.
    State was = state_;
    // A CSI sequence cut off after some parameters gives no keys at all, as its digits would
    // otherwise appear as key presses. ConsoleFunction is excluded by name because its parameters
    // are empty too.
    bool bare = params_.empty() && was != State::ConsoleFunction;
    state_ = State::Ground;
    params_.clear();
    if (was == State::Escape || bare) {
        // Esc [ and Esc O typed by hand: the keys of [ and O.
        out.push_back(*Keyboard("Esc"));
        // The lookups here are dereferenced without a check, so the keyboard map has to keep an
        // action for Esc, "[" and "o".
        if (was == State::Csi) out.push_back(*Keyboard("["));
        if (was == State::Ss3) out.push_back(*Keyboard("o"));
    }
}

std::optional<int64_t> KeyDecoder::Deadline() const {
    if (state_ == State::Ground) return std::nullopt;
    return escape_at_ms_ + kEscTimeoutMs;
}

// --- HoldTracker ------------------------------------------------------------

int64_t HoldTracker::ReleaseGap() const {
    // A negative interval means that no two repeats have been timed yet. Until then the wait is
    // the longer-known first_repeat_gap_ms from the configured timing.
    if (interval_ms_ < 0) return timing_.first_repeat_gap_ms;
    // Three missed repeats count as a release, within limits. With limits of 80 and 600, repeats
    // 30 ms apart give 90, 10 ms apart give 80 and 300 ms apart give 600. The inner max keeps the
    // upper limit from falling below the lower one, which std::clamp does not allow.
    return std::clamp(3 * interval_ms_, timing_.min_release_gap_ms,
                      std::max(timing_.min_release_gap_ms, timing_.hold_after_ms));
}

void HoldTracker::Feed(int token, int64_t now_ms, std::vector<HoldEvent> &out) {
    // Releases an overdue key first, so the same key coming back after its deadline is a new press
    // and not a repeat.
    Expire(now_ms, out);
    if (state_ != State::Idle && token == token_) {
        // The second arrival of a key before its deadline turns the press into a hold, and later
        // ones are repeats. Two quick taps look the same as a held key here, as the terminal
        // reports no key-up between them.
        if (state_ == State::Pressed) {
            out.push_back({HoldEvent::LongPress, token});
            state_ = State::Held;
        } else {
            out.push_back({HoldEvent::Repeat, token});
            // Measured from the second repeat on: the gap before LongPress is the keyboard's
            // initial delay, which says nothing about its repeat rate.
            interval_ms_ = now_ms - last_ms_;
        }
        last_ms_ = now_ms;
        return;
    }
    // At most one key is down at a time, so another key releases the current one, and its release
    // event comes before the new press.
    ReleaseAll(out);
    out.push_back({HoldEvent::Press, token});
    state_ = State::Pressed;
    token_ = token;
    last_ms_ = now_ms;
    interval_ms_ = -1;
}

void HoldTracker::Expire(int64_t now_ms, std::vector<HoldEvent> &out) {
    std::optional<int64_t> deadline = Deadline();
    if (deadline && now_ms >= *deadline) ReleaseAll(out);
}

std::optional<int64_t> HoldTracker::Deadline() const {
    switch (state_) {
        case State::Idle: return std::nullopt;
        // The extra millisecond makes the limit inclusive: with hold_after_ms 600 and a press at
        // 1000, the key arriving at 1600 is still a hold, and the release comes at 1601.
        case State::Pressed: return last_ms_ + timing_.hold_after_ms + 1;
        case State::Held: return last_ms_ + ReleaseGap() + 1;
    }
    return std::nullopt;
}

void HoldTracker::ReleaseAll(std::vector<HoldEvent> &out) {
    if (state_ == State::Idle) return;
    // The state decides the kind of release: a key that never repeated ends with Release, a held
    // one with LongRelease.
    out.push_back({state_ == State::Held ? HoldEvent::LongRelease : HoldEvent::Release, token_});
    state_ = State::Idle;
}

// --- Keypad -----------------------------------------------------------------

void Keypad::Feed(uint8_t byte, int64_t now_ms, std::vector<KeypadEvent> &out) {
    std::vector<KeyboardInput> inputs;
    // A byte in the middle of a sequence yields no input, so the hold tracker sees a key only once
    // it is complete.
    decoder_.Feed(byte, now_ms, inputs);
    Track(inputs, now_ms, out);
}

void Keypad::Expire(int64_t now_ms, std::vector<KeypadEvent> &out) {
    std::vector<KeyboardInput> inputs;
    decoder_.Expire(now_ms, inputs);
    Track(inputs, now_ms, out);
    std::vector<HoldEvent> holds;
    // Without further input this is where a key that has gone quiet gets its release; otherwise it
    // would wait for the next key.
    hold_.Expire(now_ms, holds);
    Translate(holds, out);
}

std::optional<int64_t> Keypad::Deadline() const {
    std::optional<int64_t> a = decoder_.Deadline();
    std::optional<int64_t> b = hold_.Deadline();
    // The earlier deadline wins, since Expire serves both stages and each ignores a call that
    // comes too soon for it.
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
}

void Keypad::Track(const std::vector<KeyboardInput> &inputs, int64_t now_ms,
                   std::vector<KeypadEvent> &out) {
    for (const KeyboardInput &input : inputs) {
        // Ctrl-C bypasses the hold tracker, so it acts on every arrival and leaves a key that is
        // down as it was.
        if (input.kind == KeyboardInput::Quit) {
            out.push_back({KeypadEvent::Quit});
            continue;
        }
        // An input that is neither toggle is taken as a handset key and its Key value becomes the
        // token, which Translate casts back.
        int token = input.kind == KeyboardInput::ToggleSilent   ? kSilentToken
                    : input.kind == KeyboardInput::ToggleCamera ? kCameraToken
                                                                : static_cast<int>(input.key);
        std::vector<HoldEvent> holds;
        hold_.Feed(token, now_ms, holds);
        Translate(holds, out);
    }
}

void Keypad::Translate(const std::vector<HoldEvent> &holds, std::vector<KeypadEvent> &out) {
    for (const HoldEvent &hold : holds) {
        if (hold.token == kSilentToken || hold.token == kCameraToken) {
            // The handset's own keys act once per press, however long held.
            if (hold.kind == HoldEvent::Press) {
                out.push_back({hold.token == kSilentToken ? KeypadEvent::ToggleSilent
                                                          : KeypadEvent::ToggleCamera});
            }
            continue;
        }
        // Each kind of hold event has its own key mode. A short tap gives ShortPress then
        // ShortRelease; a held key gives ShortPress, LongPress, any number of Repeat, then
        // LongRelease.
        KeyMode mode = KeyMode::ShortPress;
        switch (hold.kind) {
            case HoldEvent::Press: mode = KeyMode::ShortPress; break;
            case HoldEvent::Release: mode = KeyMode::ShortRelease; break;
            case HoldEvent::LongPress: mode = KeyMode::LongPress; break;
            case HoldEvent::Repeat: mode = KeyMode::Repeat; break;
            case HoldEvent::LongRelease: mode = KeyMode::LongRelease; break;
        }
        out.push_back({KeypadEvent::HandsetKey, static_cast<Key>(hold.token), mode});
    }
}

}  // namespace handset
