// The blocks of requests' and answers' fields: usable whole at every size,
// taken again by the thread that gave them back, and given back on any
// thread; a thread's kept blocks go when it ends (the leak check of the
// address sanitizer's build sees any that would not).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "devserver/recycling.h"
#include "devserver/server.h"

namespace {

namespace rc = devserver::recycling;

TEST(DevServerRecycling, BlocksOfEverySizeAreWholeAlignedAndTakenAgain) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                            std::size_t{100}, std::size_t{511}, std::size_t{512}, std::size_t{513}, std::size_t{4096}}) {
    SCOPED_TRACE(bytes);
    void* a = rc::Take(bytes);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % alignof(std::max_align_t), 0u);
    std::memset(a, 0xab, bytes);
    rc::Give(a, bytes);
    void* b = rc::Take(bytes);
    // Another block of the same size comes from the shelf it went to.
    if (bytes <= 512) EXPECT_EQ(b, a);
    std::memset(b, 0xcd, bytes);
    rc::Give(b, bytes);
  }
}

TEST(DevServerRecycling, BlocksGoBackOnAnyThreadAndWithTheThreadsEnd) {
  std::vector<void*> made;
  for (int i = 0; i < 1000; ++i) made.push_back(rc::Take(48));
  std::thread other([&] {
    for (void* b : made) rc::Give(b, 48);
    // Taken again here, then given back once more before the thread ends.
    void* again = rc::Take(48);
    rc::Give(again, 48);
  });
  other.join();
  // Fields made on one thread and freed on another, as a request handed to
  // the notifications is.
  devserver::Request req{boost::beast::http::verb::get, "/workspace/notifications", 11};
  req.set(boost::beast::http::field::host, "localhost");
  std::thread([moved = std::move(req)]() mutable { moved.set("X-Extra", std::string(600, 'x')); }).join();
}

}  // namespace
