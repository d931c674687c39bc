// The HTML report's parts that need no browser: the drawing's geometry at the 32-bit extremes,
// and a page that no input's name can break out of.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "drawing.hpp"
#include "html.hpp"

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
    page.end({2, 4, 0, {0, 1}, {"<i>"}, {{"</script>"}, 1}, {}, {}});
    const std::string html = out.str();
    // The page's own scripts only: two data blocks and the program.
    EXPECT_EQ(count(html, "<script"), 3u) << html;
    EXPECT_EQ(count(html, "</script>"), 3u);
    EXPECT_NE(html.find("report &lt;b&gt;"), std::string::npos);
    EXPECT_NE(html.find("<th title=\"not of the family\">&lt;i&gt;</th>"), std::string::npos);
    EXPECT_EQ(html.find("http"), html.find("http-equiv")) << "nothing is fetched";
    EXPECT_EQ(html.find("src="), std::string::npos);
}

}  // namespace
