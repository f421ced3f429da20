#include "fatal/printers.h"

#include <gtest/gtest.h>

#include "fork_runner.h"

namespace {

using testsupport::RunForked;

TEST(Printers, PrintErrorFormatsOnceAndMatchesError) {
  for (bool colour : {false, true}) {
    auto r = RunForked([colour]() -> int {
      fatal::SetColourEnabled(colour);
      fatal::PrintError("Failed to deploy %s\n", "100%d sure");
      return 0;
    });
    std::string text = "Failed to deploy 100%d sure\n";
    EXPECT_EQ(r.err, colour ? "\x1b[31;1m" + text + "\x1b[0m" : text);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Printers, ColourWritersDebugAndLinePrinter) {
  auto r = RunForked([]() -> int {
    fatal::SetColourEnabled(true);
    fatal::ColorOutput(fatal::GreenText.Wrap("Deployed %s in %d s\n"), "app", 12);
    fatal::ColorError(fatal::YellowText.Wrap("Warning: %s\n"), "careful");
    fatal::ColorPrintln(fatal::CyanText, "no newline");
    fatal::ColorPrintln(fatal::CyanText, "newline\n");
    fatal::Debug("100% plain");
    return 0;
  });
  EXPECT_EQ(r.out,
            "\x1b[32mDeployed app in 12 s\n\x1b[0m"
            "\x1b[36mno newline\n\x1b[0m"
            "\x1b[36mnewline\n\x1b[0m"
            "DEBUG: 100% plain\n");
  EXPECT_EQ(r.err, "\x1b[33mWarning: careful\n\x1b[0m");
}

}  // namespace
