// Helpers shared by the dataset component tests: the tool's GCD declaration,
// unique table names (the in-memory database outlives each test), the
// decimal separator set for one scope, and plain-error capture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "dataset/KivMain.h"
#include "platform/KivLocale.h"
#include "support/KivTestSupport.h"

namespace kivds {

inline std::string UniqueTableName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "_DS" + std::to_string(counter.fetch_add(1));
}

// The table component GCD as the main window declares it.
inline void DeclareGcd(TKivTable& gcd, const std::string& tableName = "GCD") {
  gcd.SetDatabaseName("MEMORY");
  gcd.SetInMemory(true);
  gcd.SetTableName(tableName);
  gcd.StoreDefs = true;
  gcd.SetReadOnly(false);
  gcd.SetExclusive(false);
  gcd.SetMemoryTableAllocBy(1000);
  TKivDataFieldDefs& defs = gcd.FieldDefs();
  defs.Add("ID", ftAutoInc);
  defs.Add("SOR", ftString, 255);
  defs.Add("PSZ", ftString, 20);
  defs.Add("HZ", ftFloat);
  defs.Add("ZI", ftFloat);
  defs.Add("TV", ftFloat);
  defs.Add("TF", ftFloat);
  defs.Add("KOD", ftInteger);
  defs.Add("AP", ftInteger);
  defs.Add("SORREND", ftInteger);
}

// A GCD-shaped table of its own name, dropped again when the test ends.
class TScratchGcd {
 public:
  explicit TScratchGcd(const std::string& prefix) : name(UniqueTableName(prefix)) {}
  ~TScratchGcd() {
    TKivTable dropper;
    dropper.SetDatabaseName("MEMORY");
    dropper.SetTableName(name);
    try {
      if (dropper.Exists()) dropper.DeleteTable();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "drop of " << name << " failed: " << e.what();
    }
  }
  TScratchGcd(const TScratchGcd&) = delete;
  TScratchGcd& operator=(const TScratchGcd&) = delete;

  // A component declared like GCD on this table.
  void Declare(TKivTable& table) const { DeclareGcd(table, name); }

  std::string name;
};

// Inserts one row through insert, set field values, post.
inline void InsertRow(TKivDataSet& ds, int kod, const std::string& sor = "row", double hz = 0,
                      int ap = -2) {
  ds.Insert();
  ds.FieldByName("SOR").SetAsString(sor);
  ds.FieldByName("HZ").SetAsFloat(hz);
  ds.FieldByName("KOD").SetAsInteger(kod);
  ds.FieldByName("AP").SetAsInteger(ap);
  ds.Post();
}

// KOD of every record from the first on.
inline std::vector<int> ScanKod(TKivDataSet& ds) {
  std::vector<int> out;
  ds.First();
  while (!ds.Eof()) {
    out.push_back(ds.FieldByName("KOD").AsInteger());
    ds.Next();
  }
  return out;
}

// Stands on the first record with that KOD.
inline bool SeekKod(TKivDataSet& ds, int kod) {
  ds.First();
  while (!ds.Eof()) {
    if (ds.FieldByName("KOD").AsInteger() == kod) return true;
    ds.Next();
  }
  return false;
}

// The user's decimal separator for one scope.
class TSeparatorScope {
 public:
  explicit TSeparatorScope(char separator) : saved_(KivPlatform::DecimalSeparator()) {
    KivPlatform::SetDecimalSeparator(separator);
  }
  ~TSeparatorScope() { KivPlatform::SetDecimalSeparator(saved_); }
  TSeparatorScope(const TSeparatorScope&) = delete;
  TSeparatorScope& operator=(const TSeparatorScope&) = delete;

 private:
  char saved_;
};

// The message of the plain dataset error fn raised ("" when it raised none;
// an engine exception is a test failure here).
template <typename Fn>
std::string PlainErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const EKivDatabaseError& e) {
    return e.what();
  } catch (const EKivException& e) {
    ADD_FAILURE() << "engine error where a plain one was expected: " << e.what();
    return "";
  }
  return "";
}

}  // namespace kivds
