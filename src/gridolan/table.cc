/*
 * Lays out and draws a bordered text table. SetHeader, SetFooter and Append cut their cells into
 * lines straight away through parseDimension, which records column widths in cs and row heights in
 * rs. Render then draws from those sizes and sends the text to the out callback. Wrapping settings
 * therefore affect only cells added after them, while borders, separators, alignment and colours
 * are read at drawing time.
 */
#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gridolan/gridolan.h"
#include "gridolan/strings.h"

namespace gridolan {

namespace {

// Negative keys keep the header and footer heights in rs apart from the data rows, which count
// from 0.
constexpr int headerRowIdx = -1;
constexpr int footerRowIdx = -2;

const std::string sp = " ";

// Accepts text such as "-12.5", "42" or ".5", and the empty string as well, since every part is
// optional. "1,000" and "5%" do not match.
const RE2& decimal() {
  static const RE2 re("^-*\\d*\\.?\\d*$");
  return re;
}

std::string trimSpace(const std::string& s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string repeat(const std::string& s, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += s;
  return out;
}

std::vector<std::string> sequences(const std::vector<std::vector<int>>& colors) {
  std::vector<std::string> out;
  for (const auto& c : colors) out.push_back(makeSequence(c));
  return out;
}

// Lines added to fill a row are empty, so they are drawn as blanks of the
// column's width, narrow columns included.
void padCells(std::vector<std::vector<std::string>>& columns, int h) {
  // The row printers index columns[y][x] for every x below h without a check, so each cell must
  // have h lines first.
  for (auto& cell : columns)
    while (static_cast<int>(cell.size()) < h) cell.emplace_back();
}

}  // namespace

// The callback keeps a reference to the stream, or the FILE pointer in the other constructor, so
// the output must outlive the table and its copies.
Table::Table(std::ostream& o) : out([&o](std::string_view text) { o.write(text.data(), static_cast<std::streamsize>(text.size())); }) {}

// Write errors are ignored: a table is console output.
Table::Table(FILE* f) : out([f](std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), f); }) {}

Table NewWriter(std::ostream& out) { return Table(out); }
Table NewWriter(FILE* out) { return Table(out); }

void Table::SetHeaderColor(const std::vector<std::vector<int>>& colors) { headerParams = sequences(colors); }
void Table::SetColumnColor(const std::vector<std::vector<int>>& colors) { columnsParams = sequences(colors); }
void Table::SetFooterColor(const std::vector<std::vector<int>>& colors) { footerParams = sequences(colors); }

void Table::SetHeader(const std::vector<std::string>& keys) {
  colSize = static_cast<int>(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) headers.push_back(parseDimension(keys[i], static_cast<int>(i), headerRowIdx));
}

void Table::SetFooter(const std::vector<std::string>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) footers.push_back(parseDimension(keys[i], static_cast<int>(i), footerRowIdx));
}

void Table::Append(const std::vector<std::string>& row) {
  int rowSize = static_cast<int>(headers.size());
  if (rowSize > colSize) colSize = rowSize;
  // Taken before the row is stored, so the height goes into rs under the same index that the row
  // printers look up later.
  int n = static_cast<int>(lines.size());
  Row line;
  for (size_t i = 0; i < row.size(); ++i) line.push_back(parseDimension(row[i], static_cast<int>(i), n));
  lines.push_back(std::move(line));
}

// Turns one cell into its lines and raises the width of its column and the height of its row to
// fit. With mW at 30, a sentence of 40 columns is wrapped at 30, while a text of 12 columns gets
// the limit 12 and stays on one line.
Table::Cell Table::parseDimension(const std::string& str, int colKey, int rowKey) {
  Cell raw = split(str, '\n');
  int maxWidth = 0;
  for (const auto& line : raw) maxWidth = std::max(maxWidth, DisplayWidth(line));

  Cell result = raw;
  if (autoWrap) {
    int limit = std::min(mW, maxWidth);
    // Reflow drops the cell's own line breaks: "alpha" over "beta gamma" has the limit 10 and
    // comes out as "alpha beta" over "gamma". Without reflow each original line is wrapped by
    // itself.
    std::vector<std::string> paragraphs = reflowText ? std::vector<std::string>{join(raw, sp)} : raw;
    result.clear();
    int newMaxWidth = limit;
    for (size_t i = 0; i < paragraphs.size(); ++i) {
      // A line with a single blank separates the original lines, so a cell of two short lines
      // takes three.
      if (i > 0) result.push_back(sp);
      auto [wrapped, used] = WrapString(paragraphs[i], limit);
      (void)used;
      for (auto& line : wrapped) {
        // WrapString raises its limit for a word that is too wide, so the width is measured again
        // on the finished lines.
        newMaxWidth = std::max(newMaxWidth, DisplayWidth(line));
        result.push_back(std::move(line));
      }
    }
    maxWidth = newMaxWidth;
  }

  auto c = cs.find(colKey);
  // Sizes only grow. A column of width 0 gets an entry too, because cs.size() is the number of
  // columns that the border lines, header and footer draw.
  if (c == cs.end() || c->second < maxWidth || c->second == 0) cs[colKey] = maxWidth;
  int h = static_cast<int>(result.size());
  auto r = rs.find(rowKey);
  if (r == rs.end() || r->second < h || r->second == 0) rs[rowKey] = h;
  return result;
}

int Table::colWidth(int col) const {
  auto it = cs.find(col);
  return it == cs.end() ? 0 : it->second;
}

// The wrap limit for the caption. Each column adds two blanks and a separator to its width: two
// header columns of widths 5 and 10 give 15 + 6 + 2 = 23.
int Table::getTableWidth() const {
  int total = 0;
  for (const auto& [col, width] : cs) total += width;
  return total + colSize * 3 + 2;
}

void Table::Render() {
  if (borders.Top) printLine();
  printHeading();
  if (autoMergeCells) {
    printRowsMergeCells();
  } else {
    printRows();
  }
  // With rowLine on, the row printers have already drawn the line under the last row, and another
  // here would double it.
  if (!rowLine && borders.Bottom) printLine();
  printFooter();
  if (caption) printCaption();
}

// Each column is drawn two wider than its text, to cover the blanks beside it: widths 5 and 2 give
// +-------+----+.
void Table::printLine() {
  std::string s = pCenter;
  for (int i = 0; i < static_cast<int>(cs.size()); ++i) s += pRow + repeat(pRow, colWidth(i)) + pRow + pCenter;
  out(s + newLine);
}

void Table::printLineOptionalCellSeparators(const std::vector<bool>& displayCellBorder) {
  std::string s = pCenter;
  for (int i = 0; i < static_cast<int>(cs.size()); ++i) {
    int w = colWidth(i);
    // A false flag means the cell repeats the one above, so blanks leave the two open to each
    // other. Columns beyond the flags get a normal line.
    if (static_cast<int>(displayCellBorder.size()) > i && !displayCellBorder[i]) {
      s += repeat(sp, w + 2) + pCenter;
    } else {
      s += pRow + repeat(pRow, w) + pRow + pCenter;
    }
  }
  out(s + newLine);
}

std::string Table::edgeCell(const Row& cells, int y, int x, int alignment,
                            const std::vector<std::string>& params) const {
  std::string text;
  // A column without a cell here, or with fewer lines than the tallest one, is drawn as blanks.
  if (y < static_cast<int>(cells.size()) && x < static_cast<int>(cells[y].size())) text = cells[y][x];
  // Title trims its text, so it has to run before the padding is added.
  if (autoFmt) text = Title(text);
  int w = colWidth(y);
  // The default alignment centres headers and footers, whereas alignCell chooses a side from the
  // content.
  std::string padded = alignment == ALIGN_RIGHT  ? PadLeft(text, sp, w)
                       : alignment == ALIGN_LEFT ? PadRight(text, sp, w)
                                                 : Pad(text, sp, w);
  // Coloured after padding, so the colour fills the whole column width.
  if (!params.empty() && y < static_cast<int>(params.size())) padded = gridolan::format(padded, params[y]);
  return padded;
}

void Table::printHeading() {
  if (headers.empty()) return;
  // Counted from cs rather than from headers, so columns that only rows or the footer have get
  // blank header cells.
  int end = static_cast<int>(cs.size()) - 1;
  int height = rs[headerRowIdx];
  std::string s;
  for (int x = 0; x < height; ++x) {
    s += borders.Left ? pColumn : sp;
    for (int y = 0; y <= end; ++y) {
      s += sp + edgeCell(headers, y, x, hAlign, headerParams) + sp;
      s += (y == end && !borders.Left) ? sp : pColumn;
    }
    s += newLine;
  }
  out(s);
  if (hdrLine) printLine();
}

void Table::printFooter() {
  if (footers.empty()) return;
  // Without the bottom border Render draws no closing line of its own, so the line above the
  // footer is drawn here.
  if (!borders.Bottom) printLine();
  int end = static_cast<int>(cs.size()) - 1;
  auto firstLine = [&](int y) -> std::string {
    if (y < static_cast<int>(footers.size()) && !footers[y].empty()) return footers[y][0];
    return "";
  };
  int height = rs[footerRowIdx];
  std::string s;
  for (int x = 0; x < height; ++x) {
    s += borders.Bottom ? pColumn : sp;
    for (int y = 0; y <= end; ++y) {
      s += sp + edgeCell(footers, y, x, fAlign, footerParams) + sp;
      // A column whose footer text starts empty has no separator after it, so it runs into the
      // next cell.
      bool blank = (y == end && !borders.Top) || firstLine(y).empty();
      s += blank ? sp : pColumn;
    }
    s += newLine;
  }

  // The closing line is drawn only under the columns that have footer text,
  // unless the left border asks for a full line.
  s += (firstLine(0).empty() && !borders.Right) ? sp : pCenter;
  // Once a column with text is met, all columns after it are drawn too. With the left and right
  // borders off, footers "" and "Total" and widths 4 and 5, the line is seven blanks, a junction,
  // seven dashes and a junction.
  bool hasPrinted = false;
  for (int i = 0; i <= end; ++i) {
    if (!firstLine(i).empty()) hasPrinted = true;
    bool drawn = borders.Left || hasPrinted;
    int w = colWidth(i) + 2;
    s += drawn ? repeat(pRow, w) : repeat(sp, w);
    std::string junction = pCenter;
    if (!drawn && !borders.Right) {
      junction = sp;
      if (i < end && !firstLine(i + 1).empty()) junction = pCenter;
    }
    s += junction;
  }
  s += newLine;
  out(s);
}

void Table::printCaption() {
  auto [wrapped, used] = WrapString(captionText, getTableWidth());
  (void)used;
  for (const auto& line : wrapped) out(line + "\n");
}

// Makes columnsAlign long enough to be indexed by every cell of the row. A list that is too short
// is replaced as a whole, not extended: two column alignments and a row of three cells leave all
// three with the common alignment.
void Table::fillAlignment(size_t num) {
  if (columnsAlign.size() < num) columnsAlign.assign(num, align);
}

std::string Table::alignCell(const std::string& str, int width, int alignment) const {
  switch (alignment) {
    case ALIGN_CENTER:
      return Pad(str, sp, width);
    case ALIGN_RIGHT:
      return PadLeft(str, sp, width);
    case ALIGN_LEFT:
      return PadRight(str, sp, width);
    default:
      // The default is decided cell by cell: "42" goes to the right and "12 kg" to the left, even
      // in the same column.
      if (RE2::FullMatch(trimSpace(str), decimal())) return PadLeft(str, sp, width);
      return PadRight(str, sp, width);
  }
}

void Table::printRows() {
  for (size_t i = 0; i < lines.size(); ++i) printRow(lines[i], static_cast<int>(i));
}

// Takes the row by value because it fills up the cells, which leaves the stored lines as they
// were.
void Table::printRow(Row columns, int rowIdx) {
  int h = rs[rowIdx];
  padCells(columns, h);
  fillAlignment(columns.size());
  std::string s;
  for (int x = 0; x < h; ++x) {
    for (int y = 0; y < static_cast<int>(columns.size()); ++y) {
      s += (y == 0 && !borders.Left) ? sp : pColumn;
      s += sp;
      std::string str = columns[y][x];
      if (!columnsParams.empty() && y < static_cast<int>(columnsParams.size()))
        str = gridolan::format(str, columnsParams[y]);
      // The colour is already in the text, so the padding stays plain; DisplayWidth skips the
      // sequence and the width still comes out right.
      s += alignCell(str, colWidth(y), columnsAlign[y]);
      s += sp;
    }
    s += borders.Left ? pColumn : sp;
    s += newLine;
  }
  out(s);
  if (rowLine) printLine();
}

// Draws rows with repeated cells left blank. Each row is built in a buffer first, because the line
// above it can only be drawn once it is known which cells repeat.
void Table::printRowsMergeCells() {
  Row previous;
  bool havePrevious = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string buffer;
    Row row = lines[i];
    std::vector<bool> displayCellBorder =
        printRowMergeCells(buffer, row, static_cast<int>(i), havePrevious ? &previous : nullptr);
    // Keeps the texts rather than what was drawn, so a value repeated over three rows is shown
    // once and blanked twice.
    previous = std::move(row);
    havePrevious = true;
    if (rowLine && i > 0) printLineOptionalCellSeparators(displayCellBorder);
    out(buffer);
  }
  if (rowLine) printLine();
}

std::vector<bool> Table::printRowMergeCells(std::string& s, Row& columns, int rowIdx, const Row* previousLine) {
  int h = rs[rowIdx];
  padCells(columns, h);
  fillAlignment(columns.size());
  std::vector<bool> displayCellBorder;
  for (int x = 0; x < h; ++x) {
    for (int y = 0; y < static_cast<int>(columns.size()); ++y) {
      s += (y == 0 && !borders.Left) ? sp : pColumn;
      s += sp;
      std::string whole = join(columns[y], sp);
      // The whole cell is compared, not the current line, so a cell of several lines is blanked
      // entirely or not at all. Cells with no text do not merge.
      bool same = previousLine && y < static_cast<int>(previousLine->size()) && !whole.empty() &&
                  whole == join((*previousLine)[y], sp);
      if (same) {
        s += repeat(sp, colWidth(y));
        displayCellBorder.push_back(false);
      } else {
        s += alignCell(columns[y][x], colWidth(y), columnsAlign[y]);
        displayCellBorder.push_back(true);
      }
      s += sp;
    }
    s += borders.Left ? pColumn : sp;
    s += newLine;
  }
  return displayCellBorder;
}

}  // namespace gridolan
