/*
 * Checks that recording a run event numbers it from a shared counter, writes it as a row and hands
 * the same JSON to the sink, and that neither a refused insert nor a null sink stops the rest.
 * Each test calls one helper that records three events for a stored run, then compares the results
 * with the sink's copies or with rows read back through cli.
 */
#include "runtime/execution/recorder.hpp"

#include <gtest/gtest.h>

#include <set>

#include "storage/db/runs.hpp"
#include "support/recording_sink.hpp"
#include "support/storage_fixture.hpp"
#include "support/storage_records.hpp"

namespace zept::runtime::execution {
namespace {

using models::RunEventType;

class RecorderTest : public testing_support::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // A failed assertion in SetUp skips the test body, so no test records events without the run-1
    // row they name.
    ASSERT_TRUE(storage::db::runs::upsert_run(
        db(), testing_support::make_run("run-1", models::RunStatus::Running)));
  }
  std::vector<models::RunEvent> record_three(events::EventSink* sink) {
    std::vector<models::RunEvent> out;
    // The byte ff cannot occur in UTF-8; the first test expects U+FFFD (ef bf bd) in its place, in
    // the emitted text and in the row alike.
    out.push_back(record_run_event(m_counter, db(), sink, "run-1", RunEventType::UserInput,
                                   json::Value{{"input", "hi \xff"}}));
    out.push_back(record_run_event(m_counter, db(), sink, "run-1", RunEventType::ContextBuild,
                                   json::Value{{"z", 1}, {"a", 2}}));
    out.push_back(
        record_run_event(m_counter, db(), sink, "run-1", RunEventType::FinalResponse, {}));
    return out;
  }
  // A new fixture object is built for each test, so numbering starts at 0 unless the test sets it.
  std::atomic<std::int64_t> m_counter = 0;
};

TEST_F(RecorderTest, StoresThenEmitsTheSameEventsInSequence) {
  testing_support::RecordingSink sink;
  const auto recorded = record_three(&sink);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(recorded[i].sequence, static_cast<std::int64_t>(i));
    ids.insert(recorded[i].id);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(m_counter.load(), 3);

  const auto emitted = sink.events();
  ASSERT_EQ(emitted.size(), 3u);
  for (std::size_t i = 0; i < emitted.size(); ++i) {
    EXPECT_EQ(emitted[i].name, "run:event");
    std::string expected;
    models::serialize_run_event(recorded[i], expected);
    EXPECT_EQ(emitted[i].payload, expected);
  }
  EXPECT_NE(emitted[1].payload.find(R"("eventType":"context_build","payload":{"a":2,"z":1})"),
            std::string::npos);
  EXPECT_NE(emitted[0].payload.find("\"hi \xef\xbf\xbd\""), std::string::npos);

  // The rows, as another program reads them: same ids, sequences and payload texts.
  const auto rows =
      cli("SELECT id, sequence, event_type, payload_json FROM run_events "
          "ORDER BY sequence;");
  EXPECT_EQ(rows, recorded[0].id + "|0|user_input|{\"input\":\"hi \xef\xbf\xbd\"}\n" +
                      recorded[1].id + "|1|context_build|{\"a\":2,\"z\":1}\n" + recorded[2].id +
                      "|2|final_response|null\n");
  auto listed = storage::db::runs::list_run_events(db(), "run-1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[2].created_at, recorded[2].created_at);
}

TEST_F(RecorderTest, AFailingDatabaseStillEmitsEveryEvent) {
  // The trigger aborts each insert, so the table stays empty while the sink still gets three
  // events and the numbering still reaches 2.
  cli("CREATE TRIGGER refuse BEFORE INSERT ON run_events BEGIN SELECT RAISE(ABORT, 'no'); END;");
  testing_support::RecordingSink sink;
  const auto recorded = record_three(&sink);
  ASSERT_EQ(sink.events().size(), 3u);
  EXPECT_EQ(recorded[2].sequence, 2);
  EXPECT_EQ(cli("SELECT count(*) FROM run_events;"), "0\n");
}

TEST_F(RecorderTest, WithoutAHandleStoresAndEmitsNothing) {
  // A start of 7 shows that the number comes from the counter and not from the rows already
  // stored, which would give 0.
  m_counter = 7;
  const auto recorded = record_three(nullptr);
  EXPECT_EQ(recorded[0].sequence, 7);
  EXPECT_EQ(cli("SELECT group_concat(sequence) FROM run_events;"), "7,8,9\n");
}

}  // namespace
}  // namespace zept::runtime::execution
