#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnceWhateverPathItsOwnerTakes) {
  int a = openNull();
  {
    platform::UniqueFd fd(a);
    EXPECT_EQ(fd.get(), a);
  }
  EXPECT_FALSE(isOpen(a));

  // Moved: the new owner closes it, the old one holds nothing.
  int b = openNull();
  platform::UniqueFd moved;
  {
    platform::UniqueFd first(b);
    moved = std::move(first);
    EXPECT_FALSE(first);
  }
  EXPECT_TRUE(isOpen(b));
  // Replaced: the old descriptor goes at once.
  int c = openNull();
  moved.reset(c);
  EXPECT_FALSE(isOpen(b));
  EXPECT_TRUE(isOpen(c));
  EXPECT_EQ(moved.Close(), 0);
  EXPECT_FALSE(isOpen(c));
  EXPECT_FALSE(moved);

  // Released: the caller owns it.
  int d = openNull();
  {
    platform::UniqueFd fd(d);
    EXPECT_EQ(fd.release(), d);
  }
  EXPECT_TRUE(isOpen(d));
  ::close(d);
}

TEST(UniqueFd, ANewDescriptorWithTheSameNumberIsNotClosedByTheOldOwner) {
  platform::UniqueFd fd(openNull());
  int n = fd.get();
  ASSERT_EQ(fd.Close(), 0);
  int again = openNull();  // the lowest free number: n again
  ASSERT_EQ(again, n);
  fd = platform::UniqueFd();
  EXPECT_TRUE(isOpen(again));
  ::close(again);
}

}  // namespace
