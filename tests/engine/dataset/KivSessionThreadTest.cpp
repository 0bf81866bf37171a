// Database components created and freed on several threads at once: every
// one without an owning session lists itself in the default session, so
// that session's lists are shared by all threads.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dataset/KivSession.h"
#include "engine/dataset/KivDataSetTestSupport.h"

using namespace kivds;

TEST(SessionThreads, DefaultSessionListsStayWholeUnderConcurrentDatabases) {
  TKivSession& session = TKivSessionList::Instance().DefaultSession();
  const int32_t before = session.DatabaseCount();
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::barrier start(kThreads);
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        auto database = std::make_unique<TKivDatabase>();
        database->SetDatabaseName("THREAD_" + std::to_string(t) + "_" + std::to_string(round));
        // The new database is found by its name while the others change the list.
        if (session.LookupDatabase(database->DatabaseName(), nullptr) != database.get()) ++lost;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(session.DatabaseCount(), before);
}
