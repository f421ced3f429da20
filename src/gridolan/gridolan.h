// Plain-text tables with ASCII borders for console output: set the header,
// append rows of text cells, render once.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gridolan {

inline constexpr int MAX_ROW_WIDTH = 30;

inline constexpr int ALIGN_DEFAULT = 0;
inline constexpr int ALIGN_CENTER = 1;
inline constexpr int ALIGN_RIGHT = 2;
inline constexpr int ALIGN_LEFT = 3;

// Which outer borders are drawn.
struct Border {
  bool Left = true;
  bool Right = true;
  bool Top = true;
  bool Bottom = true;
};

class Table {
 public:
  explicit Table(std::ostream& out);
  explicit Table(FILE* out);

  void SetHeader(const std::vector<std::string>& keys);
  void SetFooter(const std::vector<std::string>& keys);
  void Append(const std::vector<std::string>& row);
  void Render();

  void SetAutoWrapText(bool on) { autoWrap = on; }
  void SetReflowDuringAutoWrap(bool on) { reflowText = on; }
  void SetAutoFormatHeaders(bool on) { autoFmt = on; }
  void SetColWidth(int width) { mW = width; }
  void SetCaption(bool on, std::string text = "Table caption.") {
    caption = on;
    captionText = std::move(text);
  }
  void SetCenterSeparator(std::string s) { pCenter = std::move(s); }
  void SetRowSeparator(std::string s) { pRow = std::move(s); }
  void SetColumnSeparator(std::string s) { pColumn = std::move(s); }
  void SetHeaderAlignment(int a) { hAlign = a; }
  void SetFooterAlignment(int a) { fAlign = a; }
  void SetAlignment(int a) { align = a; }
  void SetColumnAlignment(std::vector<int> aligns) { columnsAlign = std::move(aligns); }
  void SetNewLine(std::string nl) { newLine = std::move(nl); }
  void SetRowLine(bool on) { rowLine = on; }
  void SetHeaderLine(bool on) { hdrLine = on; }
  void SetAutoMergeCells(bool on) { autoMergeCells = on; }
  void SetBorders(Border b) { borders = b; }
  // One list of SGR codes per column; an empty list leaves that column plain.
  void SetHeaderColor(const std::vector<std::vector<int>>& colors);
  void SetColumnColor(const std::vector<std::vector<int>>& colors);
  void SetFooterColor(const std::vector<std::vector<int>>& colors);

 private:
  using Cell = std::vector<std::string>;
  using Row = std::vector<Cell>;

  Cell parseDimension(const std::string& str, int colKey, int rowKey);
  void printLine();
  void printHeading();
  void printFooter();
  void printCaption();
  void printRows();
  void printRow(Row columns, int rowIdx);
  void printRowsMergeCells();
  std::vector<bool> printRowMergeCells(std::string& out, Row& columns, int rowIdx, const Row* previousLine);
  void printLineOptionalCellSeparators(const std::vector<bool>& displayCellBorder);
  void fillAlignment(size_t num);
  std::string alignCell(const std::string& str, int width, int alignment) const;
  // Line x of column y of the header or footer, titled, aligned and coloured.
  std::string edgeCell(const Row& cells, int y, int x, int alignment, const std::vector<std::string>& params) const;
  int colWidth(int col) const;
  int getTableWidth() const;

  std::function<void(std::string_view)> out;
  std::vector<Row> lines;
  std::map<int, int> cs;
  std::map<int, int> rs;
  Row headers;
  Row footers;
  bool caption = false;
  std::string captionText = "Table caption.";
  bool autoFmt = true;
  bool autoWrap = true;
  bool reflowText = true;
  int mW = MAX_ROW_WIDTH;
  std::string pCenter = "+";
  std::string pRow = "-";
  std::string pColumn = "|";
  int hAlign = ALIGN_DEFAULT;
  int fAlign = ALIGN_DEFAULT;
  int align = ALIGN_DEFAULT;
  std::string newLine = "\n";
  bool rowLine = false;
  bool autoMergeCells = false;
  bool hdrLine = true;
  Border borders;
  int colSize = -1;
  std::vector<std::string> headerParams;
  std::vector<std::string> columnsParams;
  std::vector<std::string> footerParams;
  std::vector<int> columnsAlign;
};

// A new table on out with the default settings.
Table NewWriter(std::ostream& out);
Table NewWriter(FILE* out);

// Terminal columns of text; colour sequences do not count.
int DisplayWidth(std::string_view text);
// Header form of a key: "_" and most "." become blanks, trimmed, upper case.
std::string Title(std::string_view text);
// Centred (odd pad on the right), left-padded or right-padded to width;
// unchanged when the text is already that wide.
std::string Pad(const std::string& text, const std::string& pad, int width);
std::string PadLeft(const std::string& text, const std::string& pad, int width);
std::string PadRight(const std::string& text, const std::string& pad, int width);
// Lines of text wrapped at blanks to limit columns, and the limit used (raised
// to the widest word).
std::pair<std::vector<std::string>, int> WrapString(const std::string& text, int limit);
// Splits words into lines with the least raggedness.
std::vector<std::vector<std::string>> WrapWords(const std::vector<std::string>& words, int spacing, int limit,
                                                int penalty);
// text inside an SGR sequence and a reset; unchanged for an empty sequence.
std::string format(const std::string& text, const std::string& codes);
std::string format(const std::string& text, const std::vector<int>& codes);
std::string makeSequence(const std::vector<int>& codes);

}  // namespace gridolan
