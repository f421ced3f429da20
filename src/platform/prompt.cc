/*
 * Asks questions on a terminal held in raw mode, where this code itself decodes the keys, echoes
 * them and redraws the screen. Input, Password and TerminalInput share the loop in ask, Confirm
 * runs its own loop over the same line reader, and Select redraws a filtered page of options after
 * each key it handles. The descriptors in use sit in one unguarded global that TerminalInput swaps
 * for the length of its call, so prompts must not run on two threads at once. Failures come back
 * as results, which lets the raw mode be undone on the way out.
 */
#include "platform/prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/utf8.h"

namespace platform {

namespace {

const int kPageSize = 7;

Error failure(const char* message, const char* code) { return Error{message, code}; }

// The terminal a prompt reads and draws on: standard input and output, or
// the controlling terminal for the duration of a TerminalInput.
struct Tty {
  int in = STDIN_FILENO;
  int out = STDOUT_FILENO;
};
Tty tty;

// A function-local static, because declare runs during the static initialisation of other source
// files, possibly before this file's own globals are constructed.
std::vector<const PromptNeed*>& declaredNeeds() {
  static std::vector<const PromptNeed*> needs;
  return needs;
}

// The terminal in raw mode for the life of the object.
class RawTerminal {
 public:
  RawTerminal() {
    if (::tcgetattr(tty.in, &saved_) != 0) return;
    termios raw = saved_;
    // With ISIG off, Ctrl-C arrives as byte 0x03 instead of a signal, so the prompt returns
    // normally and the destructor restores the terminal. Output flags stay as they were, so "\n"
    // is drawn as before.
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSAFLUSH discards input typed but not yet read, so keys pressed before the question do not
    // answer it.
    ok_ = ::tcsetattr(tty.in, TCSAFLUSH, &raw) == 0;
  }
  ~RawTerminal() {
    if (ok_) ::tcsetattr(tty.in, TCSAFLUSH, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  termios saved_{};
  bool ok_ = false;
};

// Writes past stdio, hence the flush first: text still buffered in stdout would otherwise appear
// after the prompt. Short writes are continued; on an error other than EINTR the rest is dropped.
void out(const std::string& s) {
  std::fflush(stdout);
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(tty.out, s.data() + off, s.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += static_cast<size_t>(n);
  }
}

enum class Key { Char, Enter, Backspace, Interrupt, Eof, KillLine, Up, Down, Other };

struct KeyPress {
  Key key = Key::Other;
  char c = 0;
};

// One key; escape sequences are read whole.
KeyPress readKey() {
  unsigned char c;
  while (true) {
    ssize_t n = ::read(tty.in, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {Key::Eof};
    break;
  }
  switch (c) {
    case '\r':
    case '\n': return {Key::Enter};
    case 0x7f:
    case 0x08: return {Key::Backspace};
    case 0x03: return {Key::Interrupt};
    case 0x04: return {Key::Eof};
    case 0x15: return {Key::KillLine};
    case 0x1b: {
      unsigned char seq[2];
      if (::read(tty.in, &seq[0], 1) != 1) return {Key::Other};
      // Arrow keys come as ESC [ A or, in the terminal's application mode, ESC O A.
      if (seq[0] != '[' && seq[0] != 'O') return {Key::Other};
      // Parameters, then the final byte.
      while (true) {
        // Skips to the final byte, so none of the sequence is taken for typed text: in ESC [ 1 ; 5
        // A the bytes "1;5" are passed over and the A gives Up.
        if (::read(tty.in, &seq[1], 1) != 1) return {Key::Other};
        if (seq[1] >= 0x40 && seq[1] <= 0x7e) break;
      }
      if (seq[1] == 'A') return {Key::Up};
      if (seq[1] == 'B') return {Key::Down};
      return {Key::Other};
    }
    default:
      // Bytes from 0x80 up count as Char, so one UTF-8 character arrives as several key presses.
      if (c < 0x20) return {Key::Other};
      return {Key::Char, static_cast<char>(c)};
  }
}

void eraseLastRune(std::string& s) {
  while (!s.empty()) {
    unsigned char last = static_cast<unsigned char>(s.back());
    s.pop_back();
    // Stops once a byte that is not a UTF-8 continuation has gone: for C3 A9 it pops A9, then C3,
    // and ends there.
    if ((last & 0xC0) != 0x80) break;
  }
}

// Reads one line of text, echoed as typed or masked.
Result<std::string> readLine(bool mask) {
  std::string line;
  while (true) {
    KeyPress k = readKey();
    switch (k.key) {
      case Key::Enter: out("\n"); return line;
      case Key::Interrupt: out("^C\n"); return failure("interrupt", "interrupt");
      case Key::Eof:
        if (!line.empty()) break;
        out("\n");
        return failure("EOF", "eof");
      case Key::Backspace:
        if (!line.empty()) {
          eraseLastRune(line);
          out("\b \b");
        }
        break;
      case Key::KillLine: {
        std::string erase;
        while (!line.empty()) {
          eraseLastRune(line);
          erase += "\b \b";
        }
        out(erase);
        break;
      }
      case Key::Char: {
        line += k.c;
        bool continuation = (static_cast<unsigned char>(k.c) & 0xC0) == 0x80;
        if (mask) {
          // One star for each character, not each byte, to match the single column that Backspace
          // wipes.
          if (!continuation) out("*");
        } else {
          out(std::string(1, k.c));
        }
        break;
      }
      default: break;
    }
  }
}

// The question is drawn after a "? " mark unless bare.
Result<std::string> ask(const std::string& message, const std::string& def, bool mask, const Validator& validate,
                        bool bare = false) {
  if (::isatty(tty.in) != 1) return failure("not a terminal", "noterminal");
  RawTerminal raw;
  if (!raw.ok()) return failure("not a terminal", "noterminal");
  while (true) {
    std::string prompt = bare ? message : "? " + message + " ";
    if (!def.empty()) prompt += "(" + def + ") ";
    out(prompt);
    auto line = readLine(mask);
    if (!line.ok()) return line;
    // The default goes through the validator too, so one that it refuses is asked about again.
    std::string answer = line.value().empty() ? def : line.value();
    if (validate) {
      if (auto problem = validate(answer)) {
        out("X Sorry, your reply was invalid: " + *problem + "\n");
        continue;
      }
    }
    return answer;
  }
}

}  // namespace

namespace promptdetail {

// Keeps only the address, so the need must live as long as the program. The result exists to
// initialise a variable, which is what triggers the call.
bool declare(const PromptNeed& need) {
  declaredNeeds().push_back(&need);
  return true;
}

}  // namespace promptdetail

std::vector<const PromptNeed*> DeclaredPromptNeeds() {
  std::vector<const PromptNeed*> needs = declaredNeeds();
  // Sorting by address brings repeats of one object together for unique; the second sort then
  // orders by text. Distinct needs with equal text both stay.
  std::sort(needs.begin(), needs.end());
  needs.erase(std::unique(needs.begin(), needs.end()), needs.end());
  std::stable_sort(needs.begin(), needs.end(),
                   [](const PromptNeed* a, const PromptNeed* b) { return std::string_view(a->what) < b->what; });
  return needs;
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> Required(const std::string& answer) {
  if (answer.empty()) return std::string("Value is required");
  return std::nullopt;
}

Result<bool> Confirm(const Asking&, const std::string& message, bool def) {
  if (!StdinIsTerminal()) return failure("not a terminal", "noterminal");
  RawTerminal raw;
  if (!raw.ok()) return failure("not a terminal", "noterminal");
  while (true) {
    out("? " + message + (def ? " (Y/n) " : " (y/N) "));
    auto line = readLine(false);
    if (!line.ok()) return line.error();
    std::string a = LowerUtf8(line.value());
    if (a.empty()) return def;
    if (a == "y" || a == "yes") return true;
    if (a == "n" || a == "no") return false;
    out("X Sorry, your reply was invalid: \"" + line.value() + "\" is not a valid answer, please try again.\n");
  }
}

Result<std::string> Input(const Asking&, const std::string& message, const std::string& def, Validator validate) {
  return ask(message, def, false, validate);
}

Result<std::string> Password(const Asking&, const std::string& message, Validator validate) {
  return ask(message, "", true, validate);
}

Result<std::string> TerminalInput(const Asking&, const std::string& message) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failure("not a terminal", "noterminal");
  Tty saved = tty;
  tty = {fd, fd};
  // By the time ask returns, its RawTerminal has restored the settings through tty.in, so the swap
  // back and the close must come after it.
  auto answer = ask(message, "", false, nullptr, true);
  tty = saved;
  ::close(fd);
  return answer;
}

Result<std::string> Select(const Asking&, const std::string& message, const std::vector<std::string>& options,
                           const std::string& def) {
  if (!StdinIsTerminal()) return failure("not a terminal", "noterminal");
  if (options.empty()) return failure("please provide options to select from", "nooptions");
  RawTerminal raw;
  if (!raw.ok()) return failure("not a terminal", "noterminal");

  std::string filter;
  std::vector<size_t> shown;
  size_t cursor = 0;  // index into shown
  size_t top = 0;     // first shown entry on the page
  // keep is an index into options, not into shown: the cursor stays on that option while it still
  // matches, else it goes to the first match.
  auto refilter = [&](size_t keep) {
    shown.clear();
    for (size_t i = 0; i < options.size(); ++i)
      if (filter.empty() || LowerUtf8(options[i]).find(LowerUtf8(filter)) != std::string::npos) shown.push_back(i);
    cursor = 0;
    for (size_t j = 0; j < shown.size(); ++j)
      if (shown[j] == keep) cursor = j;
    top = 0;
  };
  size_t start = 0;
  // Without a match the cursor starts on the first option; among equal options the last one wins.
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i] == def) start = i;
  refilter(start);

  int drawn = 0;  // lines drawn below the question
  auto draw = [&] {
    std::string s;
    // Goes back up over the previous drawing and clears from there down; the first time there is
    // nothing to go over.
    if (drawn > 0) s += "\x1b[" + std::to_string(drawn) + "A";
    s += "\r\x1b[J";
    s += "? " + message + "  ";
    s += filter.empty() ? "[Use arrows to move, type to filter]" : "[" + filter + "]";
    s += "\n";
    if (cursor < top) top = cursor;
    // Scrolls just far enough to show the cursor: with top 0 and cursor 7, top becomes 1 and
    // entries 1 to 7 are drawn.
    if (cursor >= top + kPageSize) top = cursor - kPageSize + 1;
    int lines = 0;
    for (size_t j = top; j < shown.size() && j < top + kPageSize; ++j, ++lines)
      s += (j == cursor ? "> " : "  ") + options[shown[j]] + "\n";
    // The question line counts as well, so three options make four lines to move up.
    drawn = lines + 1;
    out(s);
  };
  draw();
  while (true) {
    KeyPress k = readKey();
    switch (k.key) {
      case Key::Interrupt: out("^C\n"); return failure("interrupt", "interrupt");
      case Key::Eof: return failure("EOF", "eof");
      case Key::Up:
        if (!shown.empty()) cursor = cursor == 0 ? shown.size() - 1 : cursor - 1;
        break;
      case Key::Down:
        if (!shown.empty()) cursor = (cursor + 1) % shown.size();
        break;
      case Key::Backspace:
        if (!filter.empty()) {
          eraseLastRune(filter);
          // When the old filter matched nothing there is no current option to keep, so the
          // starting one is used.
          refilter(shown.empty() ? start : shown[cursor]);
        }
        break;
      case Key::Char:
        filter += k.c;
        refilter(shown.empty() ? start : shown[cursor]);
        break;
      case Key::Enter:
        // With no match Enter does nothing, as there is no option to return.
        if (!shown.empty()) {
          const std::string& choice = options[shown[cursor]];
          // Replaces the question and list with a single line showing the choice.
          out("\x1b[" + std::to_string(drawn) + "A\r\x1b[J? " + message + " " + choice + "\n");
          return choice;
        }
        break;
      default: break;
    }
    draw();
  }
}

}  // namespace platform
