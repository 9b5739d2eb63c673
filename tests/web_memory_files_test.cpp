// The browser's file services: the names and bytes that the program would leave on a disk, a
// file named only once it is closed, and defined errors for every misuse.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "web/memory_files.h"

namespace {

using Handle = pc::FileServices::Handle;

TEST(MemoryFiles, AClosedFileHoldsWhatWasWrittenUnderItsName) {
  web::MemoryFiles files;
  Handle h = pc::FileServices::kNoHandle;
  ASSERT_EQ(files.Create("ab-art.app", h), 0);
  ASSERT_EQ(files.Write(h, "[Ann]\r\n", 7), 0);
  ASSERT_EQ(files.Write(h, "\x84\0", 2), 0);  // any byte, a zero included
  EXPECT_TRUE(files.Files().empty()) << "named before it is closed";
  ASSERT_EQ(files.Close(h), 0);
  // 7 and 2 bytes were written; without the length of 9 the string would end before the zero byte.
  EXPECT_EQ(
      files.Files(),
      (std::map<std::string, std::string>{{"ab-art.app", std::string("[Ann]\r\n\x84\0", 9)}}));
  EXPECT_EQ(files.LastClosed(), "ab-art.app");
}

// The name's content changes at Close alone: "old" is closed, "dropped" is lost to the third
// Create, and "new" appears with the last Close.
TEST(MemoryFiles, CreatingAgainReplacesTheFileOnlyWhenTheNewOneIsClosed) {
  web::MemoryFiles files;
  Handle h = pc::FileServices::kNoHandle;
  ASSERT_EQ(files.Create("a.app", h), 0);
  ASSERT_EQ(files.Write(h, "old", 3), 0);
  ASSERT_EQ(files.Close(h), 0);
  ASSERT_EQ(files.Create("a.app", h), 0);
  ASSERT_EQ(files.Write(h, "dropped", 7), 0);
  ASSERT_EQ(files.Create("a.app", h), 0);  // drops what the open file held
  ASSERT_EQ(files.Write(h, "new", 3), 0);
  EXPECT_EQ(files.Files().at("a.app"), "old");
  ASSERT_EQ(files.Close(h), 0);
  EXPECT_EQ(files.Files().at("a.app"), "new");
}

TEST(MemoryFiles, AnAbandonedFileLeavesTheNameAsItWas) {
  web::MemoryFiles files;
  Handle h = pc::FileServices::kNoHandle;
  ASSERT_EQ(files.Create("b.app", h), 0);
  ASSERT_EQ(files.Write(h, "half", 4), 0);
  files.Abandon(h);
  EXPECT_TRUE(files.Files().empty());
  EXPECT_EQ(files.LastClosed(), "");
  // Abandon ends the handle too, so neither a late write nor a late close can bring the file back.
  EXPECT_EQ(files.Write(h, "x", 1), pc::fileerror::kInvalidHandle);
  EXPECT_EQ(files.Close(h), pc::fileerror::kInvalidHandle);
}

TEST(MemoryFiles, NamesThatAreNoFileNameAreRefused) {
  // The explicit length keeps the zero byte inside the last name; built from the plain literal,
  // the string would stop after the a.
  const std::vector<std::string> names = {"", "dir/a.app", "/a.app", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    web::MemoryFiles files;
    // Set to a number so that the check below shows Create storing kNoHandle on failure, not
    // leaving the caller's value.
    Handle h = 7;
    EXPECT_EQ(files.Create(name, h), pc::fileerror::kPathNotFound) << name;
    EXPECT_EQ(h, pc::FileServices::kNoHandle) << name;
    EXPECT_EQ(files.Write(h, "x", 1), pc::fileerror::kInvalidHandle) << name;
    EXPECT_TRUE(files.Files().empty()) << name;
  }
}

TEST(MemoryFiles, HandlesNotGivenOutAreInvalid) {
  struct Case {
    const char* what;
    bool create_first;
  };
  for (const Case c : {Case{"nothing open", false}, Case{"another handle", true}}) {
    web::MemoryFiles files;
    Handle h = pc::FileServices::kNoHandle;
    if (c.create_first) {
      ASSERT_EQ(files.Create("c.app", h), 0);
    }
    // One above kNoHandle when nothing is open, otherwise one above the open file's handle.
    const Handle other = h + 1;
    EXPECT_EQ(files.Write(other, "x", 1), pc::fileerror::kInvalidHandle) << c.what;
    EXPECT_EQ(files.Close(other), pc::fileerror::kInvalidHandle) << c.what;
    // Abandon's result is not checked here; its effect shows below, where closing h must still
    // succeed.
    files.Abandon(other);
    if (c.create_first) {
      EXPECT_EQ(files.Close(h), 0) << c.what << ": the open file was touched";
      // Created and closed with no write between, a file is still listed, with empty content.
      EXPECT_EQ(files.Files().at("c.app"), "") << c.what;
    }
  }
}

TEST(MemoryFiles, AWritePastTheLimitFailsAsAFullDiskAndDropsTheFile) {
  web::MemoryFiles files;
  Handle h = pc::FileServices::kNoHandle;
  ASSERT_EQ(files.Create("big.app", h), 0);
  // Two such blocks reach the limit exactly only while kMaxFileSize is even.
  const std::string block(web::MemoryFiles::kMaxFileSize / 2, 'x');
  ASSERT_EQ(files.Write(h, block.data(), block.size()), 0);
  ASSERT_EQ(files.Write(h, block.data(), block.size()), 0);  // exactly the limit
  EXPECT_EQ(files.Write(h, "y", 1), pc::fileerror::kDiskWriteError);
  // The failed write has already ended the handle, so a caller cannot close a truncated file into
  // the list.
  EXPECT_EQ(files.Close(h), pc::fileerror::kInvalidHandle);
  EXPECT_TRUE(files.Files().empty());
}

}  // namespace
