/*
 * Splits command tails into a fresh run state and checks what is left there: upper-cased words,
 * the run mode, the percentage override and the check and re-read marks. Splitting comes first in
 * each test, because the later calls work on the state it fills.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
std::unique_ptr<RunState> Split(const std::string& tail) {
  auto s = std::make_unique<RunState>();
  SplitCommandLine(*s, tail);
  return s;
}
}  // namespace

TEST(CommandLine, UpperCasesAndSplitsAtSingleBlanks) {
  auto s = Split("  d:\\up\\new.zip upload");
  EXPECT_EQ(s->UploadName, "D:\\UP\\NEW.ZIP");
  EXPECT_EQ(s->Mode, RunMode::Upload);
  EXPECT_EQ(Split("new.zip ztest")->Mode, RunMode::Test);
  EXPECT_EQ(Split("new.zip TEST")->Mode, RunMode::None);
  EXPECT_EQ(Split("new.zip")->Mode, RunMode::None);
}

// The empty word takes slot 1, so UPLOAD lands in slot 2 and sets no mode.
TEST(CommandLine, TwoBlanksGiveAnEmptyWord) {
  auto s = Split("NEW.ZIP  UPLOAD");
  EXPECT_EQ(s->CommandWords[1], "");
  EXPECT_EQ(s->CommandWords[2], "UPLOAD");
  EXPECT_EQ(s->Mode, RunMode::None);
}

TEST(CommandLine, AtMostElevenWords) {
  auto s = Split("a b c d e f g h i j k l m");
  EXPECT_EQ(s->CommandWords[10], "K");
}

TEST(CommandLine, PercentOverride) {
  struct Case { const char* tail; int16_t percent; };
  const Case cases[] = {{"NEW.ZIP UPLOAD OMP 40", 40}, {"NEW.ZIP UPLOAD OMP", 0},
                        {"NEW.ZIP UPLOAD OMP 12.5", 12}, {"NEW.ZIP UPLOAD OMP 70000", 32767},
                        {"NEW.ZIP UPLOAD XMP 40", 77}};
  for (const Case& c : cases) {
    auto s = Split(c.tail);
    // Set after the split so that an untouched maximum shows: XMP leaves 77, OMP without a number
    // gives 0, and 70000 stops at 32767, the most an int16_t holds.
    s->MaxDupPercent = 77;
    ApplyPercentOverride(*s);
    EXPECT_EQ(s->MaxDupPercent, c.percent) << c.tail;
  }
}

// A check run may have a path before its name; a re-read run needs the bare name.
TEST(CommandLine, CheckAndReReadRuns) {
  EXPECT_TRUE(IsCheckRun(*Split("D:\\WORK\\MORQTEST.CHK TEST")));
  EXPECT_TRUE(IsCheckRun(*Split("MORQTEST.CHK")));
  EXPECT_FALSE(IsCheckRun(*Split("ORQTEST.CHK UPLOAD")));
  EXPECT_TRUE(Split("morq-tst.out upload")->ReReadRun);
  EXPECT_FALSE(Split("D:\\MORQ-TST.OUT UPLOAD")->ReReadRun);
}
