#pragma once
// Bytes written gzip-compressed and then in base64, as they come: the form in which the page
// carries its rows (the browser inflates them with its own DecompressionStream), a fifth of
// their plain size, so that a page of many inputs is quick to read.

#include <memory>
#include <ostream>
#include <string_view>

namespace tavo::report {

class PackedStream {
public:
    explicit PackedStream(std::ostream& out);
    ~PackedStream();
    PackedStream(const PackedStream&) = delete;
    PackedStream& operator=(const PackedStream&) = delete;

    void write(std::string_view bytes);
    // Ends the gzip stream and the base64 text; nothing may be written after.
    void finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace tavo::report
