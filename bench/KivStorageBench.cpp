// Cost of the in-memory table's three hot roads on 100 000 rows shaped like
// the tool's GCD: inserting through a cursor, reading the table in physical
// order, and reading it in the order of an index on one integer field.
// "allocs/row" counts engine memory-manager blocks plus global operator new
// calls per row read.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/KivMemoryManager.h"
#include "storage/KivLocalEngine.h"
#include "storage/KivMemEngine.h"
#include "support/KivAllocationCounter.h"

namespace {

constexpr int32_t kRows = 100000;

uint64_t Allocations() {
  return TKivMemoryManager::Instance().AllocationCount();
}

void FillGcd(TKivFieldDefs& defs) {
  defs.AddDatasetField("ID", ftAutoInc, 0);
  defs.AddDatasetField("SOR", ftString, 255);
  defs.AddDatasetField("PSZ", ftString, 20);
  defs.AddDatasetField("HZ", ftFloat, 0);
  defs.AddDatasetField("ZI", ftFloat, 0);
  defs.AddDatasetField("TV", ftFloat, 0);
  defs.AddDatasetField("TF", ftFloat, 0);
  defs.AddDatasetField("KOD", ftInteger, 0);
  defs.AddDatasetField("AP", ftInteger, 0);
  defs.AddDatasetField("SORREND", ftInteger, 0);
}

// A session and an open cursor on a fresh GCD-shaped table; the table is
// dropped at the end.
class TBenchTable {
 public:
  explicit TBenchTable(bool withIndex, int32_t allocBy = 1000) {
    static int counter = 0;
    name_ = "BENCH_" + std::to_string(counter++);
    session_.DatabaseName = "MEMORY";
    session_.SetConnected(true);
    cursor_ = std::make_unique<TKivLocalCursor>();
    cursor_->Session = &session_;
    cursor_->TableName = name_;
    cursor_->InMemory = true;
    cursor_->AllocBy = allocBy;
    TKivFieldDefs fields;
    FillGcd(fields);
    TKivIndexDefs indexes;
    if (withIndex) {
      TKivIndexDef& def = indexes.InternalAddCreated();
      def.Name = "BY_SORREND";
      def.SetColumnCount(1);
      def.Column(0).FieldName = "SORREND";
    }
    TKivConstraintDefs constraints;
    cursor_->Open(fields, indexes, constraints);
    buffer_ = cursor_->AllocRecordBuffer();
    cursor_->CurrentBuffer = buffer_;
  }
  ~TBenchTable() {
    cursor_->FreeRecordBuffer(buffer_);
    cursor_->Close();
    cursor_->DropTable(false);
  }

  void Insert(int32_t i) {
    cursor_->InitRecord(buffer_, true);
    const std::string sor = "1,PONT" + std::to_string(i) + ",0,123.4556,91.2345,100.123,1.5";
    cursor_->SetFieldData(1, sor.c_str(), buffer_);
    const double hz = i * 0.5;
    cursor_->SetFieldData(3, &hz, buffer_);
    const int32_t kod = i % 4;
    cursor_->SetFieldData(7, &kod, buffer_);
    // Scrambled order, so the index order differs from the insertion order.
    const int32_t sorrend = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % kRows);
    cursor_->SetFieldData(9, &sorrend, buffer_);
    cursor_->PostRecord(true);
    if (cursor_->LastResultCode != 0) std::abort();
  }

  int64_t Scan() {
    int64_t rows = 0;
    cursor_->SetToBeginning();
    while (cursor_->GetRecord(nmNext) == nrFound) ++rows;
    return rows;
  }

  TKivLocalCursor& Cursor() { return *cursor_; }

 private:
  std::string name_;
  TKivLocalSession session_;
  std::unique_ptr<TKivLocalCursor> cursor_;
  uint8_t* buffer_ = nullptr;
};

// Args: with an index (0/1), AllocBy. Capacity grows by AllocBy slots, but
// the slot array's block at least doubles when it must grow, so 100 000
// rows at the table component's 1000 copy the array 7 times, not 100; the
// run with AllocBy 100 000 (one allocation) shows what is left.
void BM_Insert(benchmark::State& state) {
  const bool withIndex = state.range(0) != 0;
  const auto allocBy = static_cast<int32_t>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<TBenchTable>(withIndex, allocBy);
    state.ResumeTiming();
    for (int32_t i = 0; i < kRows; ++i) table->Insert(i);
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert)
    ->Args({0, 1000})
    ->Args({0, kRows})
    ->Args({1, 1000})
    ->Unit(benchmark::kMillisecond);

void BM_FullScan(benchmark::State& state) {
  TBenchTable table(false);
  for (int32_t i = 0; i < kRows; ++i) table.Insert(i);
  const uint64_t before = Allocations();
  for (auto _ : state) benchmark::DoNotOptimize(table.Scan());
  state.counters["allocs/row"] = static_cast<double>(Allocations() - before) /
                                 (static_cast<double>(state.iterations()) * kRows);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

void BM_IndexOrderScan(benchmark::State& state) {
  TBenchTable table(true);
  for (int32_t i = 0; i < kRows; ++i) table.Insert(i);
  table.Cursor().SetIndexName("BY_SORREND");
  const uint64_t before = Allocations();
  for (auto _ : state) benchmark::DoNotOptimize(table.Scan());
  state.counters["allocs/row"] = static_cast<double>(Allocations() - before) /
                                 (static_cast<double>(state.iterations()) * kRows);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_IndexOrderScan)->Unit(benchmark::kMillisecond);

// A key range of 1 % of the rows on the index's column, read in key order:
// building the match list reads only the range's leaf entries and records.
// Each iteration sets the range again, so the list is rebuilt.
void BM_IndexRangeScan(benchmark::State& state) {
  TBenchTable table(true);
  for (int32_t i = 0; i < kRows; ++i) table.Insert(i);
  TKivLocalCursor& cursor = table.Cursor();
  cursor.SetIndexName("BY_SORREND");
  std::vector<uint8_t> from(static_cast<size_t>(cursor.RecordBufferSize()));
  std::vector<uint8_t> to(from.size());
  cursor.InitRecord(from.data(), false);
  cursor.InitRecord(to.data(), false);
  const int32_t lo = kRows / 2;
  const int32_t hi = lo + kRows / 100 - 1;
  cursor.SetFieldData(9, &lo, from.data());
  cursor.SetFieldData(9, &hi, to.data());
  int64_t rows = 0;
  for (auto _ : state) {
    cursor.SetRange(from.data(), to.data(), false, false, 1, 1);
    rows = table.Scan();
    benchmark::DoNotOptimize(rows);
  }
  if (rows != kRows / 100) std::abort();
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_IndexRangeScan)->Unit(benchmark::kMicrosecond);

}  // namespace
