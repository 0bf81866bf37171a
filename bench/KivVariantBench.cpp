// Cost of the value comparisons and hashes that scans, index keys, sorting and
// DISTINCT run per row. Every benchmark reports "allocs/iter": engine-manager
// blocks plus global operator new calls per iteration, which must stay 0 on
// the same-type road; the converting comparison is here for contrast.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "base/KivMemoryManager.h"
#include "support/KivAllocationCounter.h"
#include "value/KivVariant.h"

namespace {

// Both counters only ever grow, so the difference between two readings is the number of
// allocations made in between.
uint64_t Allocations() {
  return TKivMemoryManager::Instance().AllocationCount() +
         KivGlobalNewCalls();
}

// Runs body once per iteration and reports the allocations it made.
template <typename Body>
void Measure(benchmark::State& state, Body&& body) {
  const uint64_t before = Allocations();
  // DoNotOptimize on each result keeps the compiler from dropping the comparison or hash.
  for (auto _ : state) benchmark::DoNotOptimize(body());
  // kAvgIterations divides the total by the iteration count, so a run with a single allocation in
  // total still reports a fraction per iteration.
  state.counters["allocs/iter"] = benchmark::Counter(static_cast<double>(Allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
}

template <typename T>
TKivVariant Fixed(uint8_t type, T value) {
  TKivVariant v;
  // The value is handed over as its raw bytes, sizeof value of them.
  v.SetData(&value, sizeof value, type, true);
  return v;
}

TKivVariant Text(std::string_view s) {
  std::string bytes(s);
  // The terminating zero is part of the data, so "K12/345 station" is stored as 16 bytes.
  bytes.push_back('\0');
  TKivVariant v;
  v.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftString, true);
  return v;
}

std::string WideBytes(std::u16string_view s) {
  std::string bytes;
  for (char16_t c : s) {
    // UTF-16 little-endian, low byte first; two zero bytes end each text.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  bytes.append(2, '\0');
  return bytes;
}

// Encoded texts one after another behind one filler byte, so they lie at odd
// addresses as values do inside record buffers.
std::string AtOddOffset(std::initializer_list<std::string> parts) {
  // The '#' at index 0 means the first part begins at data() + 1.
  std::string out(1, '#');
  for (const std::string& part : parts) out.append(part);
  return out;
}

void BM_CompareSignedInt32(benchmark::State& state) {
  const TKivVariant a = Fixed<int32_t>(bftSignedInt32, 123456);
  const TKivVariant b = Fixed<int32_t>(bftSignedInt32, 123457);
  Measure(state, [&] { return a.Compare(b, false, false, false); });
}
BENCHMARK(BM_CompareSignedInt32);

void BM_CompareFloat(benchmark::State& state) {
  const TKivVariant a = Fixed<double>(bftFloat, 1.25);
  const TKivVariant b = Fixed<double>(bftFloat, 1.5);
  Measure(state, [&] { return a.Compare(b, false, false, false); });
}
BENCHMARK(BM_CompareFloat);

void BM_CompareDateTime(benchmark::State& state) {
  const TKivVariant a = Fixed(bftDateTime, TKivDateTimeRec{738000, 5000});
  const TKivVariant b = Fixed(bftDateTime, TKivDateTimeRec{738000, 6000});
  Measure(state, [&] { return a.Compare(b, false, false, false); });
}
BENCHMARK(BM_CompareDateTime);

void BM_CompareString(benchmark::State& state) {
  const TKivVariant a = Text("K12/345 station");
  // b extends a by one character, so the comparison runs through the whole shared prefix before it
  // decides.
  const TKivVariant b = Text("K12/345 stationB");
  Measure(state, [&] { return a.Compare(b, false, false, false); });
}
BENCHMARK(BM_CompareString);

void BM_CompareStringIgnoreCase(benchmark::State& state) {
  const TKivVariant a = Text("K12/345 station");
  // The texts differ only in letter case, so every character is compared.
  const TKivVariant b = Text("k12/345 STATION");
  Measure(state, [&] { return a.Compare(b, false, false, true); });
}
BENCHMARK(BM_CompareStringIgnoreCase);

// Contrast: a SIGNEDINT32 meeting a SIGNEDINT64 converts one side per call.
void BM_CompareConverting(benchmark::State& state) {
  const TKivVariant a = Fixed<int32_t>(bftSignedInt32, 123456);
  const TKivVariant b = Fixed<int64_t>(bftSignedInt64, 123457);
  Measure(state, [&] { return a.Compare(b, false, false, false); });
}
BENCHMARK(BM_CompareConverting);

void BM_HashSignedInt64(benchmark::State& state) {
  const TKivVariant a = Fixed<int64_t>(bftSignedInt64, 0x0123456789ABCDEF);
  Measure(state, [&] { return a.Hash(); });
}
BENCHMARK(BM_HashSignedInt64);

void BM_HashFloat(benchmark::State& state) {
  const TKivVariant a = Fixed<double>(bftFloat, 652345.123);
  Measure(state, [&] { return a.Hash(); });
}
BENCHMARK(BM_HashFloat);

void BM_HashString(benchmark::State& state) {
  const TKivVariant a = Text("K12/345 station");
  Measure(state, [&] { return a.Hash(); });
}
BENCHMARK(BM_HashString);

void BM_CompareEncodedSignedInt32(benchmark::State& state) {
  const int32_t a = 123456;
  const int32_t b = 123457;
  Measure(state, [&] {
    // Compares the raw encoded bytes directly, with no variant built around them.
    return TKivVariant::CompareEncoded(bftSignedInt32, &a, false, bftSignedInt32, &b, false, false,
                                       -1);
  });
}
BENCHMARK(BM_CompareEncodedSignedInt32);

void BM_CompareEncodedFloat(benchmark::State& state) {
  const double a = 1.25;
  const double b = 1.5;
  Measure(state, [&] {
    return TKivVariant::CompareEncoded(bftFloat, &a, false, bftFloat, &b, false, false, -1);
  });
}
BENCHMARK(BM_CompareEncodedFloat);

void BM_CompareEncodedString(benchmark::State& state) {
  const char a[] = "K12/345 station";
  // As at 343, b has a as its prefix.
  const char b[] = "K12/345 stationB";
  Measure(state, [&] {
    return TKivVariant::CompareEncoded(bftString, a, false, bftString, b, false, false, -1);
  });
}
BENCHMARK(BM_CompareEncodedString);

void BM_CompareEncodedWideString(benchmark::State& state) {
  // At an odd offset, as inside a record buffer.
  const std::string buffer =
      AtOddOffset({WideBytes(u"Győr állomás"), WideBytes(u"Győr állomás B")});
  const char* a = buffer.data() + 1;
  // "Győr állomás" has 12 UTF-16 units plus a terminator, 2 bytes each (26 bytes), so b starts
  // right after a's terminator, also at an odd offset.
  const char* b = a + 2 * (12 + 1);
  Measure(state, [&] {
    return TKivVariant::CompareEncoded(bftWideString, a, false, bftWideString, b, false, false, -1);
  });
}
BENCHMARK(BM_CompareEncodedWideString);

}  // namespace
