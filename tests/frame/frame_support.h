// Calls an exported function the way the interpreter does: hand-made
// argument RXSTRINGs and a return string over a buffer of chosen size.
#pragma once

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.h"
#include "rexx/frame.h"

namespace vortlin::test {

using Handler = vortlin::rexx::RxReturn APIENTRY(PCSZ, vortlin::rexx::RxCount, PRXSTRING, PCSZ, PRXSTRING);

// std::nullopt stands for an omitted argument (null strptr, length 0).
using Arg = std::optional<std::string_view>;

class Call {
public:
    // A return string over a buffer of `buffer_size` bytes, filled with 'x'
    // so that untouched bytes can be told apart from a written NUL.
    explicit Call(std::size_t buffer_size = RXAUTOBUFLEN) : buffer_(buffer_size, 'x') {
        ret_.strptr = buffer_size == 0 ? nullptr : buffer_.data();
        ret_.strlength = buffer_size;
    }
    // A return string with a null strptr and the stated length.
    struct NullBuffer {
        vortlin::rexx::RxLength length;
    };
    explicit Call(NullBuffer n) { ret_.strlength = n.length; }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() { free_result(); }

    vortlin::rexx::RxReturn operator()(Handler* fn, std::initializer_list<Arg> args) {
        std::vector<RXSTRING> argv;
        for (const Arg& a : args) {
            RXSTRING s{0, nullptr};
            if (a) {
                s.strptr = const_cast<char*>(a->data());
                s.strlength = a->size();
            }
            argv.push_back(s);
        }
        return (*this)(fn, argv);
    }
    vortlin::rexx::RxReturn operator()(Handler* fn, std::vector<RXSTRING>& argv) {
        free_result();
        return fn("TEST", static_cast<vortlin::rexx::RxCount>(argv.size()), argv.data(), "SESSION", &ret_);
    }

    std::string result() const { return ret_.strptr ? std::string(ret_.strptr, ret_.strlength) : std::string(); }
    bool in_buffer() const { return ret_.strptr == buffer_.data() && !buffer_.empty(); }
    bool in_new_memory() const { return ret_.strptr != nullptr && !in_buffer(); }
    RXSTRING& ret() { return ret_; }
    const std::string& buffer() const { return buffer_; }

private:
    void free_result() {
        if (in_new_memory()) {
            RexxFreeMemory(ret_.strptr);
            // Back to the buffer as the interpreter would pass it again.
            ret_.strptr = buffer_.empty() ? nullptr : buffer_.data();
            ret_.strlength = buffer_.size();
        }
    }

    std::string buffer_;
    RXSTRING ret_{0, nullptr};
};

inline std::string bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s.push_back(static_cast<char>(v));
    return s;
}

inline std::string hex_of(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace vortlin::test
