// Fixture shared by the SQL command and query component tests: the tool's
// table GCD created fresh in "MEMORY" for every test (so IDs start at 1) and
// dropped after it, two queries on "MEMORY" like the tool's Q1 (statements
// without result) and Q2 (selects), and helpers that run a text and read its
// whole result.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dataset/KivMain.h"
#include "engine/dataset/KivDataSetTestSupport.h"
#include "platform/KivText.h"
#include "support/KivTestSupport.h"

namespace kivsql {

// A result read back whole: the field names, then one list of field texts
// per row (NULL as empty text).
struct TRows {
  std::vector<std::string> Header;
  std::vector<std::vector<std::string>> Rows;
};

// Column `name` of every row.
inline std::vector<std::string> Column(const TRows& rows, const std::string& name) {
  size_t at = 0;
  while (at < rows.Header.size() && !KivPlatform::AnsiSameText(rows.Header[at], name)) ++at;
  std::vector<std::string> out;
  if (at == rows.Header.size()) {
    ADD_FAILURE() << "no column " << name;
    return out;
  }
  for (const auto& row : rows.Rows) out.push_back(row[at]);
  return out;
}

inline void DeclareQuery(TKivQuery& query) {
  query.SetDatabaseName("MEMORY");
  query.SetInMemory(true);
}

// Reads the open query from its first row on.
inline TRows ReadAll(TKivQuery& query) {
  TRows out;
  for (int32_t i = 0; i < query.FieldCount(); ++i) out.Header.push_back(query.Field(i).FieldName());
  for (query.First(); !query.Eof(); query.Next()) {
    std::vector<std::string> row;
    for (int32_t i = 0; i < query.FieldCount(); ++i) row.push_back(query.Field(i).AsString());
    out.Rows.push_back(std::move(row));
  }
  return out;
}

// The engine failure `fn` raised: native number and message (0 and "" when
// none; a plain dataset error counts as -1 with its message).
struct TFailure {
  int32_t Native = 0;
  std::string Message;
};

template <typename Fn>
TFailure FailureOf(Fn&& fn) {
  TFailure failure;
  try {
    fn();
  } catch (const EKivException& e) {
    failure.Native = e.NativeError();
    failure.Message = e.what();
  } catch (const EKivDatabaseError& e) {
    failure.Native = -1;
    failure.Message = e.what();
  }
  return failure;
}

class TGcdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TKivTable gcd;
    kivds::DeclareGcd(gcd, "GCD");
    if (gcd.Exists()) gcd.DeleteTable();
    gcd.Open();
    gcd.Close();
    DeclareQuery(q1);
    DeclareQuery(q2);
  }

  void TearDown() override {
    q1.Close();
    q2.Close();
    TKivTable gcd;
    kivds::DeclareGcd(gcd, "GCD");
    try {
      if (gcd.Exists()) gcd.DeleteTable();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "drop of GCD failed: " << e.what();
    }
  }

  // The tool's way of running a statement without result: clear, add one
  // line, ExecuteStatement. Answers RowsAffected.
  int32_t Exec(const std::string& text) {
    q1.SQL().Clear();
    q1.SQL().Add(text);
    q1.ExecuteStatement();
    return q1.RowsAffected();
  }

  // The tool's way of running a select: close, clear, add one line, open.
  // The query stays open on the result.
  TRows Select(const std::string& text) {
    q2.Close();
    q2.SQL().Clear();
    q2.SQL().Add(text);
    q2.Open();
    return ReadAll(q2);
  }

  // The row count of GCD, read through a table component.
  static int32_t GcdCount() {
    TKivTable gcd;
    kivds::DeclareGcd(gcd, "GCD");
    gcd.Open();
    return gcd.RecordCount();
  }

  kivds::TSeparatorScope separator{'.'};
  TKivQuery q1;
  TKivQuery q2;
};

}  // namespace kivsql
