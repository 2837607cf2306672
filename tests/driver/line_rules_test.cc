/*
 * Checks how log and report lines are built and rounded: blanks around numbers, 14-column zones,
 * numbers read from text, and the duplicate percentage. The functions are called directly, without
 * a run or files.
 */
#include "driver/line_rules.h"

#include <gtest/gtest.h>

#include "driver/assess.h"
#include "driver/reports.h"

TEST(LineRules, NumbersHaveASignPositionAndATrailingBlank) {
  EXPECT_EQ(NumberText(3), " 3 ");
  EXPECT_EQ(NumberText(0), " 0 ");
  EXPECT_EQ(NumberText(-12), "-12 ");
  EXPECT_EQ(NumberText(425), " 425 ");
}

TEST(LineRules, ZonesStartEveryFourteenColumns) {
  struct Case { std::string text; size_t column; };
  // A text that ends on a zone boundary still moves on a full zone: 14 characters go to 28, while
  // 27 need just one blank.
  const Case cases[] = {{" Dup", 14}, {" ", 14}, {"", 14}, {std::string(14, 'x'), 28},
                        {std::string(27, 'x'), 28}, {std::string(28, 'x'), 42}};
  for (const Case& c : cases) {
    std::string line = c.text;
    Zone(line);
    EXPECT_EQ(line.size(), c.column) << '"' << c.text << '"';
  }
}

TEST(LineRules, LogMemberLineLayout) {
  std::string line = " Dup";
  Zone(line);
  line += "README.TXT";
  Zone(line);
  line += "D:\\UP\\OLD.ZIP";
  EXPECT_EQ(line, " Dup          README.TXT    D:\\UP\\OLD.ZIP");
}

TEST(LineRules, LeadingNumberRoundsHalfToEvenAndClamps) {
  struct Case { const char* text; int16_t value; };
  // A half goes to the even neighbour, so 34.5 gives 34 but 35.5 gives 36; text without a leading
  // number gives 0.
  const Case cases[] = {
      {"35.5", 36}, {"34.5", 34}, {"letters", 0}, {"", 0},   {"  40", 40},
      {"-2.5", -2}, {"12.5xyz", 12}, {"1E2", 100}, {"+7", 7}, {".5", 0},
      {"1.5", 2},   {"99999", 32767}, {"-99999", -32768}, {"1e9", 32767}, {"-", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.value) << c.text;
}

TEST(LineRules, SummaryLines) {
  EXPECT_EQ(CountLine(3, 10), " 3 Duplicate file(s) out of 10 Total Files");
  EXPECT_EQ(PercentLine(25), " 25 % Duplication of existing BBS files");
}

TEST(DupPercent, ProductIn32BitsQuotientRoundedHalfToEven) {
  struct Case { int32_t dups, members; int16_t percent; };
  // 1 of 8 is 12.5 and falls to 12, 3 of 8 is 37.5 and rises to 38; no members at all gives 0.
  const Case cases[] = {{1, 4, 25}, {1, 8, 12}, {3, 8, 38}, {4, 4, 100},
                        {1, 300, 0}, {0, 0, 0},  {2, 10, 20}, {1, 3, 33}};
  for (const Case& c : cases)
    EXPECT_EQ(DupPercentOf(c.dups, c.members), c.percent) << c.dups << "/" << c.members;
}
