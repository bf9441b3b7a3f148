// Leftovers of killed runs, in a folder other machines may write into too.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "photo/output_file.h"
#include "tests/photo/support.h"

namespace lustrado::photo {
namespace {

using testing::TempDir;

// The number of a process that has ended.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(StaleTemporaries, AFileStillLockedByItsWriterStays) {
  TempDir dir;
  const std::string name = std::string(kTemporaryPrefix) + std::to_string(EndedProcess()) + ".Ab3dEf";
  const std::string path = dir / name;
  // A writer on another machine: its number means nothing here, its lock does.
  const int writer = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
  RemoveStaleTemporaries(dir.Path());
  EXPECT_EQ(dir.Names(), (std::set<std::string>{name}));
  // Once it ends (or is killed) the lock goes, and so does the file.
  close(writer);
  RemoveStaleTemporaries(dir.Path());
  EXPECT_TRUE(dir.Names().empty());
}

TEST(StaleTemporaries, AnOpenOutputHoldsItsLock) {
  TempDir dir;
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.Open(dir / "out.png", OutputAttributes{}, error)) << error;
  const std::set<std::string> names = dir.Names();
  ASSERT_EQ(names.size(), 1u);
  const int other = open((dir / *names.begin()).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

}  // namespace
}  // namespace lustrado::photo
