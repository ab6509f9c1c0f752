#pragma once
// A document as the PDF writer lays it out: blocks (paragraphs of styled runs, list items with
// their marker, tables whose cells hold blocks again) on pages of one size, with a header and
// footer band, an optional watermark and the document information. Every PDF the application
// writes (an ordinary draft, a controlled draft, an invoice) is described in these terms.
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelmiran::document_export {

enum class Align { Left, Center, Right, Justify };

struct Run {
    // A line feed inside a run ends the line, not the paragraph. The text is not copied into
    // the layout: it lives in the form the layout was read from, or in the layout's own
    // `kept` texts (DocumentLayout::keep).
    std::string_view text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    double size = 0;  // points; 0 takes the paragraph's
};

struct Paragraph {
    std::vector<Run> runs;
    Align align = Align::Left;
    double size = 12;   // points
    double before = 0;  // space above, in points
    double after = 12;  // space below, in points
    // Moved to the next page with the line that follows it when it would end a page.
    bool keep_with_next = false;
    // The text's distance from the left edge of its column; a marker (a bullet, "3.") hangs in
    // front of the first line, its text starting `hang` points left of the paragraph's text.
    double indent = 0;
    std::string marker;
    double hang = 18;
};

struct Table;

// A paragraph or a table.
struct Block {
    Paragraph paragraph;
    std::shared_ptr<Table> table;  // set for a table; then `paragraph` is unused
};

enum class Borders {
    All,   // a grid: every cell boxed
    Rows,  // a rule under each row
    None,
};

struct Cell {
    std::vector<Block> blocks;

    // Holds a text a run shows, for layouts built from texts that do not outlive them; copies
    // of the layout share it.
    std::string_view keep(std::string text) {
        if (!kept) kept = std::make_shared<std::deque<std::string>>();
        return kept->emplace_back(std::move(text));
    }
    std::shared_ptr<std::deque<std::string>> kept;
};

struct Row {
    std::vector<Cell> cells;
    // A header row is repeated at the top of each page the table runs on to.
    bool header = false;
};

struct Table {
    // Each column's share of the table's width; empty or short: the columns share it equally.
    std::vector<double> widths;
    std::vector<Row> rows;
    Borders borders = Borders::All;
    double padding = 4;  // points between a cell's border and its text
};

// Texts at the left, middle and right of a band above or below the text; "{page}" stands for
// the page's number and "{pages}" for the number of pages.
struct Band {
    std::string left;
    std::string center;
    std::string right;
    double size = 10;
    bool empty() const { return left.empty() && center.empty() && right.empty(); }
};

enum class PageSize { A4, Legal };

struct PageSetup {
    PageSize size = PageSize::A4;
    double margin_top = 72;
    double margin_bottom = 72;
    double margin_left = 72;
    double margin_right = 72;
    // The distance between baselines as a multiple of the text's size (2 is double spacing);
    // a line whose face needs more room gets it.
    double line_spacing = 2;
};

struct DocumentLayout {
    std::string title;
    std::string author;
    std::string subject;
    std::string keywords;
    // When the document was made, "YYYY-MM-DDThh:mm:ss" with "Z" or an offset, written as the
    // PDF's creation date; the same layout with the same date gives the same bytes.
    std::string created;
    // The body face; each character it lacks comes from the best installed face that has it.
    std::string font;
    PageSetup page;
    Band header;
    Band footer;
    // Drawn large and light across every page, under the text, when not empty.
    std::string watermark;
    std::vector<Block> blocks;

    // Holds a text a run shows, for layouts built from texts that do not outlive them; copies
    // of the layout share it.
    std::string_view keep(std::string text) {
        if (!kept) kept = std::make_shared<std::deque<std::string>>();
        return kept->emplace_back(std::move(text));
    }
    std::shared_ptr<std::deque<std::string>> kept;
};

// The serif face a document is set in unless the lawyer chose another.
inline constexpr const char* kDefaultBodyFont = "Noto Serif";

}  // namespace pelmiran::document_export
