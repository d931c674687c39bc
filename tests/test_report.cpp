// The HTML report's parts that need no browser: the drawing's geometry at the 32-bit extremes,
// and a page that no input's name can break out of.
#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include <cstring>
#include <regex>
#include <sstream>

#include "report/drawing.hpp"
#include "report/html.hpp"
#include "report/packed.hpp"

namespace {

using tavo::Task;

// Every number in the markup: positions, sizes, the view box.
std::vector<double> numbers_in_attributes(const std::string& svg) {
    std::vector<double> out;
    const std::regex attr(R"re((?:x|y|x1|y1|x2|y2|cx|cy|r|width|height)="(-?[0-9.]+)")re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), attr); it != std::sregex_iterator(); ++it) {
        out.push_back(std::stod((*it)[1]));
    }
    return out;
}

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// What the page's script does to its rows: base64, then gunzip.
std::string unpack(const std::string& text) {
    std::string bytes;
    unsigned bits = 0;
    int have = 0;
    for (const char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = c ? std::strchr(digits, c) : nullptr;
        if (!at) continue;  // white space and padding
        bits = (bits << 6) | static_cast<unsigned>(at - digits);
        if ((have += 6) >= 8) {
            have -= 8;
            bytes += static_cast<char>((bits >> have) & 255);
        }
    }
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[4096];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END) << "a whole gzip stream";
    inflateEnd(&z);
    return out;
}

TEST(Packed, RoundTripsWhateverIsWrittenInPieces) {
    std::string plain;
    for (int i = 0; i < 20000; ++i) plain += std::to_string(i * 7919 % 10007) + (i % 3 ? "," : "\n");
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{100000}}) {
        std::ostringstream out;
        tavo::report::PackedStream packed{out};
        for (std::size_t at = 0; at < plain.size(); at += piece) packed.write(std::string_view(plain).substr(at, piece));
        packed.finish();
        EXPECT_EQ(out.str().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\n"), std::string::npos);
        EXPECT_EQ(unpack(out.str()), plain) << "pieces of " << piece;
    }
    std::ostringstream empty;
    tavo::report::PackedStream nothing{empty};
    nothing.finish();
    EXPECT_EQ(unpack(empty.str()), "");
}

TEST(Drawing, PlacesTheExtremesOfThe32BitRangeInsideTheFrame) {
    const Task cases[] = {
        {-2147483648, -2147483648, 2147483647, 2147483647, -2147483648, 2147483647, 2147483647, -2147483648},
        {2147483647, 2147483647, 2147483647, 2147483647, 2147483646, 2147483647, 2147483647, 2147483646},
        {-2147483648, 0, 2147483647, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Task& t : cases) {
        const std::string svg = tavo::report::draw(t);
        const auto view = std::regex_search(svg, std::regex(R"re(viewBox="0 0 ([0-9.]+) ([0-9.]+)")re"));
        ASSERT_TRUE(view) << svg;
        for (const double v : numbers_in_attributes(svg)) {
            EXPECT_GE(v, 0) << svg;
            EXPECT_LE(v, 400) << svg;
        }
        const auto want = tavo::report::counts_of(t);
        EXPECT_EQ(count(svg, " pt"), static_cast<std::size_t>(want.points)) << svg;
        EXPECT_EQ(count(svg, " seg\""), static_cast<std::size_t>(want.segments)) << svg;
    }
    // The labels carry the coordinates exactly.
    EXPECT_NE(tavo::report::draw(cases[0]).find("P1 (-2147483648, -2147483648)"), std::string::npos);
}

TEST(Drawing, TellsApartEndPointsThatNearlyTouchAndMarksTheCommonPart) {
    // One unit apart at a span of a billion: the same spot on the page, so an inset shows them.
    const std::string near = tavo::report::draw({0, 0, 1000000000, 0, 1000000001, 0, 1000000001, 1000000000});
    EXPECT_NE(near.find("class=\"inset\""), std::string::npos);
    EXPECT_NE(near.find("P2 \u2260 P3"), std::string::npos);
    EXPECT_EQ(near.find("class=\"meet\""), std::string::npos) << "they do not meet";
    EXPECT_EQ(tavo::report::draw({0, 0, 4, 4, 0, 4, 4, 0}).find("class=\"inset\""), std::string::npos);

    // A crossing is a point, an overlap a line, a shared end point a point.
    EXPECT_NE(tavo::report::draw({0, 0, 4, 4, 0, 4, 4, 0}).find("<circle class=\"meet\""), std::string::npos);
    EXPECT_NE(tavo::report::draw({0, 0, 4, 0, 2, 0, 6, 0}).find("<line class=\"meet\""), std::string::npos);
    EXPECT_NE(tavo::report::draw({0, 0, 2, 2, 2, 2, 4, 0}).find("<circle class=\"meet\""), std::string::npos);
    // Coinciding end points share one label.
    EXPECT_NE(tavo::report::draw({0, 0, 2, 2, 2, 2, 4, 0}).find("P2=P3 (2, 2)"), std::string::npos);
}

TEST(Html, NoNameOrValueBreaksOutOfThePage) {
    std::ostringstream out;
    tavo::report::HtmlWriter page{out};
    page.begin("report <b>", {{"tavoH", "the \"exact\" one", 7}, {"<i>", "not of the family", std::nullopt}});
    page.input({0, "</script><script>alert(1)</script>", Task{0, 0, 4, 4, 0, 4, 4, 0}, true, false,
                {{"J", "JAH", false}, {"E", "EI", true}}});
    page.input({1, std::string("bad \xff name"), std::nullopt, std::nullopt, false, {{"e2", "error", false}, {"e2", "error", false}}});
    page.end({2, 4, 0, {0, 1}, {"<i>"}, {{"</script>"}, 1}, {}, {}, {{"<i>", {"differing on </script><script>"}}}, {}, "", std::nullopt});
    const std::string html = out.str();
    // The page's own scripts only: two data blocks and the program.
    EXPECT_EQ(count(html, "<script"), 3u) << html;
    EXPECT_EQ(count(html, "</script>"), 3u);
    EXPECT_NE(html.find("report &lt;b&gt;"), std::string::npos);
    EXPECT_NE(html.find("<th title=\"not of the family\">&lt;i&gt;</th>"), std::string::npos);
    EXPECT_EQ(html.find("http"), html.find("http-equiv")) << "nothing is fetched";
    EXPECT_EQ(html.find("src="), std::string::npos);

    // The rows: the told-apart mask, a tab, the row's JSON; a name that is not UTF-8 replaced.
    const std::string open = "id=\"tavo-inputs\">";
    const auto from = html.find(open) + open.size();
    const std::string rows = unpack(html.substr(from, html.find("</script>", from) - from));
    std::istringstream lines{rows};
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.substr(0, 3), "01\t");
    const auto first = nlohmann::json::parse(line.substr(3));
    EXPECT_EQ(first["n"], "</script><script>alert(1)</script>");
    EXPECT_EQ(first["c"], nlohmann::json::array({"J", "E"}));
    EXPECT_EQ(first["k"][1], -1) << "no trace for a program not of the family";
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(nlohmann::json::parse(line.substr(3))["n"], "bad \xef\xbf\xbd name");
    EXPECT_FALSE(std::getline(lines, line));
}

}  // namespace
