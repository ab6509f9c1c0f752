#include "document_foundation/word_layer.h"

#include <algorithm>

#include "text/utf8_check.h"
#include "text/white_space.h"

namespace pelmiran::document_foundation {

namespace {

constexpr std::string_view kDamaged = "Word layer is damaged";
// A picture side larger than any page the engine is given (a 40-megapixel page at most).
constexpr int kLargestSide = 1 << 20;

Json box_json(const LayerBox& b) {
    return Json::array({b.x0, b.y0, b.x1, b.y1});
}

bool read_int(const Json& v, int low, int high, int& out) {
    if (!v.is_number_integer()) return false;
    const auto n = v.get<std::int64_t>();
    if (n < low || n > high) return false;
    out = static_cast<int>(n);
    return true;
}

// Four numbers from `at` in `array`: a box inside the picture.
bool read_box(const Json& array, std::size_t at, int width, int height, LayerBox& box) {
    if (!array.is_array() || array.size() < at + 4) return false;
    return read_int(array[at], 0, width, box.x0) && read_int(array[at + 1], 0, height, box.y0) &&
           read_int(array[at + 2], box.x0, width, box.x1) &&
           read_int(array[at + 3], box.y0, height, box.y1);
}

bool usable_text(const Json& v) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    return !s.empty() && s.find('\0') == std::string::npos && is_valid_utf8(s);
}

}  // namespace

Json layer_lines_json(const std::vector<LayerLine>& lines) {
    Json out = Json::array();
    for (const LayerLine& line : lines) {
        Json words = Json::array();
        for (const LayerWord& w : line.words)
            words.push_back(Json::array({w.text, w.box.x0, w.box.y0, w.box.x1, w.box.y1}));
        out.push_back({{"box", box_json(line.box)},
                       {"baseline", line.baseline},
                       {"words", std::move(words)}});
    }
    return out;
}

Result<std::vector<LayerLine>> layer_lines_from_json(const Json& value, int width, int height) {
    if (!value.is_array()) return Err(std::string(kDamaged));
    std::vector<LayerLine> lines;
    lines.reserve(value.size());
    for (const Json& l : value) {
        if (!l.is_object()) return Err(std::string(kDamaged));
        LayerLine line;
        const auto box = l.find("box");
        const auto baseline = l.find("baseline");
        const auto words = l.find("words");
        if (box == l.end() || !read_box(*box, 0, width, height, line.box) || baseline == l.end() ||
            !read_int(*baseline, 0, height, line.baseline) || words == l.end() ||
            !words->is_array())
            return Err(std::string(kDamaged));
        for (const Json& w : *words) {
            LayerWord word;
            if (!w.is_array() || w.size() != 5 || !usable_text(w[0]) ||
                !read_box(w, 1, width, height, word.box))
                return Err(std::string(kDamaged));
            word.text = w[0].get<std::string>();
            line.words.push_back(std::move(word));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

Json word_layer_json(const PageWordLayer& layer) {
    Json out = {{"page", layer.page},
                {"width", layer.width},
                {"height", layer.height},
                {"lines", layer_lines_json(layer.lines)}};
    if (!layer.placed) out["placed"] = false;
    return out;
}

Result<PageWordLayer> word_layer_from_json(const Json& value) {
    if (!value.is_object()) return Err(std::string(kDamaged));
    PageWordLayer layer;
    const auto page = value.find("page");
    const auto lines = value.find("lines");
    if (page == value.end() || !page->is_number_integer() || page->get<std::int64_t>() < 1 ||
        !value.contains("width") || !read_int(value["width"], 1, kLargestSide, layer.width) ||
        !value.contains("height") || !read_int(value["height"], 1, kLargestSide, layer.height) ||
        lines == value.end())
        return Err(std::string(kDamaged));
    layer.page = page->get<std::int64_t>();
    PELMIRAN_TRY_ASSIGN(layer.lines, layer_lines_from_json(*lines, layer.width, layer.height));
    if (const auto placed = value.find("placed"); placed != value.end()) {
        if (!placed->is_boolean()) return Err(std::string(kDamaged));
        layer.placed = placed->get<bool>();
    }
    return layer;
}

PageWordLayer evenly_laid_layer(std::int64_t page, std::string_view text, int width, int height) {
    width = std::max(width, 100);
    height = std::max(height, 100);
    PageWordLayer layer{page, width, height, {}, false};
    // The words of each line, parted by any white space, and the longest line in letters.
    std::vector<std::vector<std::string_view>> rows(1);
    std::size_t longest = 1, letters = 0;
    std::size_t word_start = 0, i = 0;
    auto end_word = [&](std::size_t end) {
        if (end > word_start) {
            rows.back().push_back(text.substr(word_start, end - word_start));
            letters += utf8_scalar_count(rows.back().back()) + 1;
        }
    };
    while (i < text.size()) {
        std::size_t next = i;
        const auto c = next_code_point(text, next);
        if (!c) next = i + 1;
        if (c && is_unicode_white_space(*c)) {
            end_word(i);
            word_start = next;
            if (*c == U'\n') {
                longest = std::max(longest, letters);
                letters = 0;
                if (!rows.back().empty()) rows.emplace_back();
            }
        }
        i = next;
    }
    end_word(text.size());
    longest = std::max(longest, letters);
    if (rows.back().empty()) rows.pop_back();
    if (rows.empty()) return layer;
    // Letters half as wide as a line is high, as the writer's glyphs are; lines at most a
    // sixtieth of the page high, smaller when the longest line or the count of lines needs it.
    const double margin = std::min(width, height) / 20.0;
    const double usable_width = width - 2 * margin, usable_height = height - 2 * margin;
    const double line_height =
        std::max(1.0, std::min({std::max(width, height) / 60.0,
                                usable_width / (0.5 * static_cast<double>(longest)),
                                usable_height / (1.25 * static_cast<double>(rows.size()))}));
    const double per_letter = line_height / 2;
    double top = margin;
    auto px = [](double v, int most) { return std::clamp(static_cast<int>(v), 0, most); };
    for (const auto& row : rows) {
        LayerLine line;
        const int y0 = px(top, height), y1 = px(top + line_height, height);
        double x = margin;
        for (std::string_view w : row) {
            const double wide = per_letter * static_cast<double>(utf8_scalar_count(w));
            const int x0 = px(x, width);
            line.words.push_back({std::string(w), {x0, y0, std::max(x0, px(x + wide, width)), y1}});
            x += wide + per_letter;
        }
        line.box = {line.words.front().box.x0, y0, line.words.back().box.x1, y1};
        line.baseline = px(top + line_height * 0.8, height);
        layer.lines.push_back(std::move(line));
        top += line_height * 1.25;
    }
    return layer;
}

std::string layer_text(const PageWordLayer& layer) {
    std::string text;
    for (const LayerLine& line : layer.lines) {
        if (!text.empty()) text += '\n';
        for (std::size_t i = 0; i < line.words.size(); ++i)
            text += (i ? " " : "") + line.words[i].text;
    }
    return text;
}

}  // namespace pelmiran::document_foundation
