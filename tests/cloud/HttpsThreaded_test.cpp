// Requests from several threads at once on the one URL loader, each reply
// handler starting a download as the recognition controller's does: every
// completion comes exactly once, every file lands whole.

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "cloud/HttpsAPIController.h"
#include "tests/cloud/LoopbackService.h"

namespace orvexAR::test {
namespace {

class HttpsThreaded : public LoopbackService {};

TEST_F(HttpsThreaded, ConcurrentRequestsAndDownloadsCompleteOnceEach) {
  const std::string image(20000, 'i');
  HttpsTestServer& server = serve({{"/reply", {{"body", "ok"}}}, {"/image.jpg", {{"body", image}}}});
  const std::string files = folder_ + "/files";
  ASSERT_EQ(::mkdir(files.c_str(), 0700), 0);
  // 4 threads with 6 requests each make 24 replies and 24 downloads.
  constexpr int THREADS = 4, EACH = 6, TOTAL = THREADS * EACH;

  std::atomic<int> replies{0}, failures{0};
  Calls<std::string> downloads;
  std::vector<std::thread> senders;
  for (int t = 0; t < THREADS; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        // Each request needs its own name: a download to an existing file completes without
        // loading, and the file count at the end would fall short of 24.
        const std::string local = files + "/t" + std::to_string(t) + "-" + std::to_string(i) + ".jpg";
        // The path is copied into the reply handler because the loop iteration may be over when
        // the reply comes. What is captured by reference lives until the end of the test.
        HttpsAPIController::POST(
            server.url("/reply"), {}, nullptr, 10.0,
            [&, local](std::optional<std::string> data, int32_t code, std::optional<std::string>) {
              ++replies;
              if (code != HttpsAPIController::SUCCESS || data.value_or("") != "ok") ++failures;
              HttpsAPIController::download(server.url("/image.jpg"), local,
                                           [&downloads](int32_t c, std::optional<std::string>,
                                                        std::optional<std::string> path) {
                                             downloads.add(c == HttpsAPIController::SUCCESS ? path.value_or("") : "");
                                           });
            });
      }
    });
  }
  // Joining ends the sending only; replies and downloads may still be under way. Each download
  // starts in a reply handler after ++replies, so 24 finished downloads imply 24 counted replies.
  for (std::thread& s : senders) s.join();
  std::vector<std::string> landed = downloads.waitFor(TOTAL, 30.0);
  // Gives a wrong extra completion time to arrive, which would raise the size above 24.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  landed = downloads.waitFor(TOTAL, 0);
  EXPECT_EQ(replies.load(), TOTAL);
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(landed.size(), size_t(TOTAL));
  for (const std::string& path : landed) {
    ASSERT_FALSE(path.empty());
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), image) << path;
  }
  // One entry per download, so no temporary files remain.
  EXPECT_EQ(filesIn(files).size(), size_t(TOTAL));
}

}  // namespace
}  // namespace orvexAR::test
