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
  friend class TKivSQLAlterTable;
  void ParseColumn();
  // The next token inside a column definition; at the end of the text only
  // where the definition may end the statement (ALTER TABLE ... ADD).
  void NextInColumn();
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
  bool columnMayEnd_ = false;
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

// ---------------------------------------------------------------------------
// TKivSQLRenameTable: RENAME [TABLE] [MEMORY] a TO b, and ALTER TABLE
// [MEMORY] a RENAME TO b.
// TKivSQLAlterTable: ALTER TABLE [MEMORY] t ADD [COLUMN] definition | DROP
// [COLUMN] name | RENAME TO b. Columns change in place: the rows stay, each
// rewritten to the new layout (see TKivLocalCursor::AlterFields).
// ---------------------------------------------------------------------------
class TKivSQLRenameTable : public TKivSQLCommand {
 public:
  TKivSQLRenameTable(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLRenameTable() override;

  void Parse() override;
  void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) override;

 private:
  friend class TKivSQLAlterTable;
  // From the current token TO on: the new name.
  void ParseNewName();
  std::string tableName_;
  std::string newName_;
};

class TKivSQLAlterTable : public TKivSQLCommand {
 public:
  TKivSQLAlterTable(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLAlterTable() override;

  void Parse() override;
  void Execute(bool wantResult, bool& resultReadOnly, bool requestLive) override;

 private:
  enum class TAction : uint8_t { Rename, AddColumn, DropColumn };
  // ADD or DROP: reads the table's fields and indexes, checks the change
  // and has the table rewritten.
  void ChangeColumns();
  TAction action_ = TAction::Rename;
  std::string tableName_;
  std::string newName_;     // Rename
  std::string columnName_;  // DropColumn
  // AddColumn: the column as CREATE TABLE parses it (one field, and
  // whether it is NOT NULL).
  std::unique_ptr<TKivSQLCreateTable> column_;
};
