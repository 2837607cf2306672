// A member table, a log that keeps its lines and a collection context over
// them, in a fresh temporary directory that the test works in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "members/nested_pass.h"
#include "members/single_file.h"
#include "members/zip/sfx_scan.h"
#include "members/zip/store_member.h"
#include "members/zip/zip_listing.h"
#include "tests/support/temp_dir.h"

class VectorLog : public LogSink {
 public:
  void LogLine(std::string_view line) override { Lines.emplace_back(line); }
  std::vector<std::string> Lines;
};

struct CollectorFixture {
  explicit CollectorFixture(std::string upload) : Ctx{Table, Log, std::move(upload), true} {}
  TempDir Dir;
  ScopedCwd Cwd{Dir.path()};
  MemberTable Table;
  VectorLog Log;
  CollectContext Ctx;

  // Column `col` of rows 0 to LastMember.
  std::vector<std::string> Column(int col) const {
    std::vector<std::string> v;
    for (int i = 0; i <= Table.LastMember; ++i) v.push_back(Table.Rows[size_t(i)][size_t(col)]);
    return v;
  }
};
