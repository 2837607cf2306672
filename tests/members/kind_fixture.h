// Listing an archive of another kind than ZIP into a member table, as the
// collect step does: the kind found by signature, then its walk. Archives are
// made by the real tools in the fixture's temporary directory, or copied from
// tests/fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "dos/crc32.h"
#include "members/base/member_text.h"
#include "members/kind_listing.h"
#include "tests/members/collector_fixture.h"

struct KindFixture : ::testing::Test, CollectorFixture {
  KindFixture() : CollectorFixture("UP") { Ctx.Kinds.Bits = ~0u; }

  // Runs a shell command in the fixture's directory; true when it exits 0.
  bool Sh(const std::string& command) const {
    return std::system(("(cd '" + Dir.path() + "' && " + command + ") >/dev/null 2>&1").c_str()) == 0;
  }

  // Copies tests/fixtures/<from> into the directory as `to`.
  void CopyFixture(const std::string& from, const std::string& to) const {
    std::ifstream in(std::string(MORQ_SOURCE_DIR) + "/tests/fixtures/" + from, std::ios::binary);
    Dir.Write(to, std::string(std::istreambuf_iterator<char>(in), {}));
  }

  // Lists the file as the upload: the row of the kind found (null: none)
  // and the table filled as ListArchiveKind leaves it.
  const KindRow* List(const std::string& name, bool* listed = nullptr) {
    Ctx.UploadName = name;
    Table = MemberTable();
    Log.Lines.clear();
    ByteSource src;
    if (src.OpenFile(name, false) != 0) return nullptr;
    const KindFound found = FindArchiveKind(src, Ctx.Kinds);
    if (found.Row == nullptr) return nullptr;
    const bool ok = ListArchiveKind(Ctx, src, found);
    if (listed != nullptr) *listed = ok;
    return found.Row;
  }

  // "NAME CRC" of rows 0 to LastMember, one string per row.
  std::vector<std::string> NamesAndCrcs() const {
    std::vector<std::string> v;
    for (int i = 0; i <= Table.LastMember; ++i)
      v.push_back(Table.Rows[size_t(i)][kColName] + " " + Table.Rows[size_t(i)][kColCrc]);
    return v;
  }

  std::string CrcOfFile(const std::string& name) const {
    const std::string bytes = Dir.Read(name);
    return CrcText(Crc32(0, bytes.data(), bytes.size()));
  }
};
