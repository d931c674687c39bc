#include "tavo/reader.hpp"

namespace tavo {
namespace {

class StreamSource {
public:
    explicit StreamSource(std::FILE* f) noexcept : f_{f} {}
    int get() noexcept { return std::getc(f_); }
    void unget(int c) noexcept { std::ungetc(c, f_); }

private:
    std::FILE* f_;
};

}  // namespace

bool read_task(std::FILE* in, Task& t) {
    StreamSource source{in};
    const bool read = read_task(source, t);
    return read && !std::ferror(in);
}

}  // namespace tavo
