// Cost of the tool's WHERE condition ‘kod=N and AP=-2’ on 100 000 rows shaped
// like GCD: evaluated on one record buffer after another (the expression
// alone), and as the filter of a cursor whose match list is rebuilt each
// iteration (the scan and the expression together), without and with an
// index on KOD. "allocs/row" counts engine memory-manager blocks plus
// global operator new calls per row.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/KivMemoryManager.h"
#include "eval/KivExpressions.h"
#include "sql/KivExpressionsParser.h"
#include "storage/KivLocalEngine.h"
#include "storage/KivMemEngine.h"
#include "support/KivAllocationCounter.h"

namespace {

constexpr int32_t kRows = 100000;
constexpr int32_t kKod = 7;
constexpr int32_t kAp = 8;

// Rows of the table for which kod=3 and AP=-2 holds.
int64_t ExpectedMatches() {
  int64_t n = 0;
  for (int32_t i = 0; i < kRows; ++i) n += (i % 4 == 3 && i % 3 - 2 == -2) ? 1 : 0;
  return n;
}

uint64_t Allocations() {
  return TKivMemoryManager::Instance().AllocationCount() + KivGlobalNewCalls();
}

// A session and an open cursor on a fresh GCD-shaped table of kRows rows
// (KOD cycles through 0..3, AP through -2..0); dropped at the end.
class TBenchTable {
 public:
  explicit TBenchTable(bool indexOnKod) {
    static int counter = 0;
    name_ = "EXPR_BENCH_" + std::to_string(counter++);
    session_.DatabaseName = "MEMORY";
    session_.SetConnected(true);
    cursor_ = std::make_unique<TKivLocalCursor>();
    cursor_->Session = &session_;
    cursor_->TableName = name_;
    cursor_->InMemory = true;
    TKivFieldDefs fields;
    fields.AddDatasetField("ID", ftAutoInc, 0);
    fields.AddDatasetField("SOR", ftString, 255);
    fields.AddDatasetField("PSZ", ftString, 20);
    fields.AddDatasetField("HZ", ftFloat, 0);
    fields.AddDatasetField("ZI", ftFloat, 0);
    fields.AddDatasetField("TV", ftFloat, 0);
    fields.AddDatasetField("TF", ftFloat, 0);
    fields.AddDatasetField("KOD", ftInteger, 0);
    fields.AddDatasetField("AP", ftInteger, 0);
    fields.AddDatasetField("SORREND", ftInteger, 0);
    TKivIndexDefs indexes;
    if (indexOnKod) {
      TKivIndexDef& def = indexes.InternalAddCreated();
      def.Name = "BY_KOD";
      def.SetColumnCount(1);
      def.Column(0).FieldName = "KOD";
    }
    TKivConstraintDefs constraints;
    cursor_->Open(fields, indexes, constraints);
    buffer_ = cursor_->AllocRecordBuffer();
    cursor_->CurrentBuffer = buffer_;
    for (int32_t i = 0; i < kRows; ++i) {
      Fill(buffer_, i, true);
      cursor_->PostRecord(true);
      if (cursor_->LastResultCode != 0) std::abort();
    }
  }
  ~TBenchTable() {
    cursor_->FreeRecordBuffer(buffer_);
    cursor_->Close();
    cursor_->DropTable(false);
  }
  TBenchTable(const TBenchTable&) = delete;
  TBenchTable& operator=(const TBenchTable&) = delete;

  void Fill(uint8_t* record, int32_t i, bool forInsert) {
    cursor_->InitRecord(record, forInsert);
    const std::string psz = "P" + std::to_string(i % 997);
    cursor_->SetFieldData(2, psz.c_str(), record);
    const double hz = i * 0.5;
    cursor_->SetFieldData(3, &hz, record);
    const int32_t kod = i % 4;
    cursor_->SetFieldData(kKod, &kod, record);
    const int32_t ap = i % 3 - 2;
    cursor_->SetFieldData(kAp, &ap, record);
  }

  TKivLocalCursor& Cursor() { return *cursor_; }

 private:
  std::string name_;
  TKivLocalSession session_;
  std::unique_ptr<TKivLocalCursor> cursor_;
  uint8_t* buffer_ = nullptr;
};

// The expression alone: IsTrueFor on kRows prepared record buffers.
void BM_EvaluateCondition(benchmark::State& state) {
  TBenchTable table(false);
  TKivLocalCursor& cursor = table.Cursor();
  const auto size = static_cast<size_t>(cursor.RecordBufferSize());
  std::vector<uint8_t> records(size * kRows);
  for (int32_t i = 0; i < kRows; ++i) table.Fill(records.data() + size * i, i, false);
  auto condition = KivParseFilter(cursor, "kod=3 and AP=-2", false, false);
  condition->IsTrueFor(records.data());  // sizes each node's value once
  int64_t matches = 0;
  const uint64_t before = Allocations();
  for (auto _ : state) {
    matches = 0;
    for (int32_t i = 0; i < kRows; ++i) matches += condition->IsTrueFor(records.data() + size * i);
    benchmark::DoNotOptimize(matches);
  }
  state.counters["allocs/row"] = static_cast<double>(Allocations() - before) /
                                 (static_cast<double>(state.iterations()) * kRows);
  if (matches != ExpectedMatches()) std::abort();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_EvaluateCondition)->Unit(benchmark::kMillisecond);

// The filtered scan: the match list is rebuilt and read in every iteration.
// Arg: index on KOD (0/1); with it, only the KOD = 3 range is read.
void BM_FilteredScan(benchmark::State& state) {
  TBenchTable table(state.range(0) != 0);
  TKivLocalCursor& cursor = table.Cursor();
  cursor.SetFilter("kod=3 and AP=-2", false, false);
  int64_t rows = 0;
  const uint64_t before = Allocations();
  for (auto _ : state) {
    cursor.ResetMatchList();
    rows = 0;
    cursor.SetToBeginning();
    while (cursor.GetRecord(nmNext) == nrFound) ++rows;
    benchmark::DoNotOptimize(rows);
  }
  state.counters["allocs/row"] = static_cast<double>(Allocations() - before) /
                                 (static_cast<double>(state.iterations()) * kRows);
  if (rows != ExpectedMatches()) std::abort();
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilteredScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
