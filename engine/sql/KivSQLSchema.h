// Commands that define tables and indexes, and UPDATE. Each is created by
// the dispatcher over the lexer, parses itself at once and reaches the
// tables only through a private table component (eval/KivRowSet.h) that
// lives for one execution.
//
// Files: KivSQLCreate.cpp (CREATE TABLE, CREATE INDEX), KivSQLDrop.cpp (DROP
// TABLE, DROP INDEX), KivSQLUpdate.cpp (UPDATE).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/KivSQLProcessor.h"
#include "storage/KivBase.h"

class TKivRowSet;

// ---------------------------------------------------------------------------
// TKivSQLCreateTable: CREATE TABLE [IF NOT EXISTS] [MEMORY] t (column type
// [(size [, scale])] [NOT NULL | NULL | DEFAULT value | PRIMARY KEY | UNIQUE]
// ..., [CONSTRAINT name] PRIMARY KEY (columns) | UNIQUE (columns)).
// The definitions are built while parsing; every execution creates the
// table from a copy of them.
// ---------------------------------------------------------------------------
class TKivSQLCreateTable : public TKivSQLCommand {
 public:
  TKivSQLCreateTable(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLCreateTable() override;

  void Parse() override;
  void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) override;

 private:
  void ParseColumn();
  void ParseTableConstraint();
  // "(a, b)" from the current token '(' on; names checked against the
  // columns defined so far. Leaves the lexer after the ')'.
  std::vector<std::string> ParseKeyColumns();
  void AddKey(bool primary, std::string name, const std::vector<std::string>& columns);

  std::string tableName_;
  bool ifNotExists_ = false;
  TKivFieldDefs fields_;
  TKivIndexDefs indexes_;
  std::vector<std::string> notNull_;  // columns with NOT NULL or in the primary key
  bool hasPrimary_ = false;
  int32_t uniqueCount_ = 0;
};

// ---------------------------------------------------------------------------
// TKivSQLCreateIndex: CREATE [UNIQUE] INDEX name ON t (column [ASC | DESC]
// [NOCASE], ...).
// ---------------------------------------------------------------------------
class TKivSQLCreateIndex : public TKivSQLCommand {
 public:
  TKivSQLCreateIndex(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLCreateIndex() override;

  void Parse() override;
  void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) override;

 private:
  // Whether no two rows share a key of the new index (closed table in and out).
  bool UniqueOverRows(TKivRowSet& table) const;

  std::string tableName_;
  TKivIndexDef index_;
};

// ---------------------------------------------------------------------------
// TKivSQLDropTable: DROP TABLE [IF EXISTS] [MEMORY] t.
// TKivSQLDropIndex: DROP INDEX [IF EXISTS] [t.]name [ON t]; a name without
// its table is looked for on every table of the database.
// ---------------------------------------------------------------------------
class TKivSQLDropTable : public TKivSQLCommand {
 public:
  TKivSQLDropTable(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLDropTable() override;

  void Parse() override;
  void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) override;

 private:
  std::string tableName_;
  bool ifExists_ = false;
};

class TKivSQLDropIndex : public TKivSQLCommand {
 public:
  TKivSQLDropIndex(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLDropIndex() override;

  void Parse() override;
  void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) override;

 private:
  std::string tableName_;  // empty: search every table
  std::string indexName_;
  bool ifExists_ = false;
};

// ---------------------------------------------------------------------------
// TKivSQLUpdate: UPDATE [MEMORY] t SET column = value, ... [WHERE c].
// Every value is computed from the row as it was before the statement
// touched it; the row is then written at once, so constraints and indexes
// see each row whole. A failing row stops the statement; rows written
// before it keep their new values.
// ---------------------------------------------------------------------------
class TKivSQLUpdate : public TKivSQLCommand {
 public:
  TKivSQLUpdate(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLUpdate() override;

  void Parse() override;
  void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) override;

 private:
  std::string tableName_;
  std::vector<std::string> columns_;
  std::vector<std::unique_ptr<TKivExpression>> values_;
  std::unique_ptr<TKivExpression> where_;
};
