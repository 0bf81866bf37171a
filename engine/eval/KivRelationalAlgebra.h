// Relational algebra operators: the tree that computes one SELECT.
//
// A leaf TKivAOTable reads one table through a table component; inner
// operators (joins, unions, grouping) combine their children. The SELECT
// command builds the tree, configures it (condition, select list, DISTINCT,
// sort, row limit), calls LockSources and Open(true) on the root, reads the
// result through First/Next/Eof/RecordCount/GetFieldValue or takes the
// root's Result() row set (its cursor goes to the query component), then
// calls UnlockSources and destroys the tree.
//
// An operator either presents its source directly (a live single-table
// result: the DELETE command deletes through ResultCursor()) or materialises
// its rows into a result table: a table component marked temporary, whose
// sort index (ORDER BY) delivers the order and which is dropped with the
// operator.
//
// Files: KivRelationalAlgebra.cpp (columns, select list, field search, field
// values, sort order, the TKivExprOperator side),
// KivRelationalAlgebraRun.cpp (opening, materialisation, DISTINCT, row
// windows, navigation), KivRelationalAlgebraTable.cpp (the table operator
// and its result tables), KivRelationalAlgebraJoin.cpp (joins),
// KivRelationalAlgebraGroup.cpp (grouping), KivRelationalAlgebraUnion.cpp
// (UNION, INTERSECT, EXCEPT), KivRelationalAlgebraInto.cpp (SELECT ... INTO).
//
// Typical use by the SELECT command, for ‘select distinct psz from gcd where
// kod=3 order by psz’:
//
//   TKivAOTableSource src;  src.DatabaseName = "MEMORY"; src.InMemory = true;
//   src.TableName = "gcd";  src.LiveResult = false;
//   auto root = std::make_unique<TKivAOTable>(src);      // opens the table
//   where->AssignToOperator(*root, false);               // -> SetExprCondition
//   root->SetSelectList(items, /*distinct=*/true);       // 10305 unknown field
//   root->SetSortSpecification(sorts, "");               // 30195 / 11666
//   if (!where->IsEmpty()) ...30144...
//   root->LockSources();
//   root->Open(true);
//   for (root->First(); !root->Eof(); root->Next())
//     for (int32_t i = 0; i < root->ResultColumnCount(); ++i)
//       root->GetFieldValue(v, root->ResultColumn(i), false);
//   root->UnlockSources();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eval/KivExpressions.h"
#include "eval/KivRowSet.h"
#include "eval/KivSelectList.h"
#include "value/KivTypes.h"
#include "value/KivVariant.h"

class TKivLocalCursor;
class TKivSQLParams;
class TKivTableData;
class TKivAO;

// Native numbers of the sites that refuse what is not built yet (one text,
// KivMsg::kOperatorNotBuiltYet, naming what is missing).
// 30930 (joins) and 30932 (grouping) are built now; the numbers stay retired.
// (30931 refused unions and 30934 SELECT ... INTO before they were built;
// the numbers stay unused as well.)
inline constexpr int32_t kKivErrJoinNotBuilt = 30930;
inline constexpr int32_t kKivErrGroupByNotBuilt = 30932;
inline constexpr int32_t kKivErrSubQueryNotBuilt = 30933;
inline constexpr int32_t kKivErrReexecuteNotBuilt = 30935;
inline constexpr int32_t kKivErrLiveRemainder = 30936;
inline constexpr int32_t kKivErrDuplicateModeNotBuilt = 30937;
// 30938: no table components registered (eval/KivRowSet.cpp).

// Joins (KivMsg texts beside each use).
inline constexpr int32_t kKivErrJoinPairColumn = 30172;
inline constexpr int32_t kKivErrUsingLeft = 30173;
inline constexpr int32_t kKivErrUsingRight = 30174;
inline constexpr int32_t kKivErrUsingAmbiguous = 30175;
inline constexpr int32_t kKivErrAmbiguousColumn = 30176;
// Grouping and aggregates.
inline constexpr int32_t kKivErrNotInGroupBy = 31150;
inline constexpr int32_t kKivErrAggregateMisplaced = 31151;
inline constexpr int32_t kKivErrGroupByField = 31152;
inline constexpr int32_t kKivErrNestedAggregate = 31153;
inline constexpr int32_t kKivErrSumOverflow = 31154;

// ---------------------------------------------------------------------------
// TKivFieldLink: one column of an operator. Plain value (copied when a field
// is selected twice); the links inside do not own.
// ---------------------------------------------------------------------------
struct TKivFieldLink {
  std::string Name;                // source field name, alias, or "Expr" + random number
  std::string DisplayName;         // alias if given, else Name (empty until the select list)
  std::string SourceName;          // field name in the source
  std::string TableName;           // table the column comes from
  std::string TableAlias;          // that table's alias in the statement
  uint8_t FieldType = aftUnknown;  // advanced type
  int32_t Extra = 0;               // the expression's GetExtra
  int32_t Size = 0;                // declared size
  // Further field-definition attributes copied into the result table.
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = 4096;
  TKivAO* SourceOperator = nullptr;      // not owned: child that supplies the column
  TKivRowSet* SourceDataSet = nullptr;   // not owned: row set that supplies it
  bool Hidden = true;                    // not part of the visible result
  int32_t SourceFieldNo = -1;            // field number in that operator or dataset
  bool IsExpression = false;
  bool HasAggregate = false;
  // Not owned: the select-list item that the statement keeps owns it (see
  // TKivSelectListItem). Bound to this operator.
  TKivExpression* Expression = nullptr;
  // A column merged by USING or NATURAL from one column of each side of a
  // join: SourceFieldNo names the left child's column, this the right's.
  int32_t SecondFieldNo = -1;
  // Reached only through its table's name or alias: the sides' copies of a
  // column that a join merged (the merged column answers the bare name).
  bool Shadowed = false;
  // A column appended because the select list names a column twice.
  bool IsCopy = false;
  // Its table is reached by TableAlias alone (see TKivAOTableSource).
  bool AliasOnly = false;
};

// Duplicate modes: how materialisation tells a row it has seen already.
enum TKivDuplicateMode : uint8_t {
  dmNone = 0,       // every qualifying row enters the result
  dmSubclass1 = 1,  // reserved for inner operators (row hash as well)
  dmSubclass2 = 2,  // reserved for inner operators
  dmRowHash = 3,    // DISTINCT: combined hash of the selected columns
};

// ---------------------------------------------------------------------------
// TKivAO: base of every operator. Owns its children, its condition, its
// result table component and the scratch values of a run; links (does not
// own) the select-list expressions. One statement execution on one session
// uses a tree, from one thread.
//
// Lifecycle: created (a table operator opens its table), configured, opened
// once (Open), read any number of times, destroyed. Materialised() turns
// true during Open and stays true; a second Execute does nothing.
//
// Invariants: VisibleColumns() holds column numbers in result order; the
// first SelectedCount() of them are the select list's, later ones were
// added for sorting only. After materialisation every visible column reads
// the result table (its SourceDataSet is Result(), SourceFieldNo its field
// number there).
// ---------------------------------------------------------------------------
class TKivAO : public TKivExprOperator {
 public:
  ~TKivAO() override;
  TKivAO(const TKivAO&) = delete;
  TKivAO& operator=(const TKivAO&) = delete;

  // --- columns ---
  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  // REQUIRES: 0 <= i < ColumnCount().
  const TKivFieldLink& Column(int32_t i) const { return columns_[static_cast<size_t>(i)]; }
  const TKivIntegerArray& VisibleColumns() const { return visibleColumns_; }
  int32_t SelectedCount() const { return selectedCount_; }
  // The columns the statement presents: the first SelectedCount() visible
  // columns (every visible one while SelectedCount() is 0), in order.
  int32_t ResultColumnCount() const;
  // Column number of the i-th presented column. REQUIRES: i < ResultColumnCount().
  int32_t ResultColumn(int32_t i) const;
  // Name of the i-th presented column as the result shows it (its field name
  // in the result table once materialised, else its display name).
  std::string ResultColumnName(int32_t i) const;

  // --- configuration (before Open) ---
  // Takes ownership; replaces any condition the operator has.
  void SetCondition(std::unique_ptr<TKivExpression> condition);
  TKivExpression* Condition() const { return condition_.get(); }
  // Items in order: "*" / "q.*" makes every matching column visible; a field
  // (10305 "Cannot find field %s" when unknown) makes its column visible, a
  // second time as a copy; an expression becomes a new column bound to this
  // operator (the item keeps owning it). No items: every column. Sets
  // Distinct when asked and SelectedCount to the visible count.
  void SetSelectList(std::vector<TKivSelectListItem>& items, bool distinct);
  // ORDER BY: with a non-empty indexName, that index of the table delivers
  // the order (11667 at Open when the table has none of that name) and the
  // items are ignored. Otherwise, per item, the column by number (11666
  // unless 1 to SelectedCount(), or the visible count while no select list
  // was set) or by name (30195; a selected column's alias first); sort-only
  // columns become visible after the selected ones. Fills OrderFields (the
  // result fields), OrderDirections and OrderCases, one entry per item.
  void SetSortSpecification(const std::vector<TKivSortSpecification>& items,
                            std::string_view indexName);
  // TOP: with count < 0, `first` is the number of rows (TOP n); with
  // count >= 0, `first` rows are skipped and at most `count` follow
  // (TOP n, m). first < 0: no limit.
  void SetRowLimit(int64_t first, int64_t count);
  // SELECT ... INTO: once the root is open, its presented rows are copied
  // into a new table of that name (31244 when one exists), created with the
  // result's fields (KivRelationalAlgebraInto.cpp).
  void SetIntoTable(std::string_view databaseName, std::string_view tableName, bool inMemory);
  // Rows copied into the INTO table by Open.
  int64_t IntoRowCount() const { return intoRows_; }

  bool Distinct() const { return distinct_; }
  TKivDuplicateMode DuplicateMode() const { return duplicateMode_; }
  const std::vector<std::string>& OrderFields() const { return orderFields_; }
  const std::vector<std::string>& OrderDirections() const { return orderDirections_; }  // ASC/DESC
  const std::vector<std::string>& OrderCases() const { return orderCases_; }  // CASE/NO_CASE
  const std::string& OrderIndexName() const { return orderIndexName_; }
  bool HasSort() const { return !orderFields_.empty(); }
  int64_t RowLimit() const { return rowLimit_; }    // -1: none
  int64_t RowOffset() const { return rowOffset_; }  // -1: none

  // --- field search and values ---
  // Field search: "*" answers every column; a name the first column whose
  // Name equals it (ignoring case), or while none does, the first whose
  // DisplayName does, and, when tableName is given, whose table name or
  // alias equals that. Each match is added once to `result`; answers the
  // number added. Unless plainSearch, matches become visible.
  virtual int32_t FindFields(std::string_view fieldName, std::string_view tableName,
                             bool plainSearch, TKivIntegerArray& result);
  // The value of column `columnNo` in the current row (made NULL first):
  // 10307 outside the columns, 10309 a column without source, 10310 a
  // hidden column unless allowHidden. An expression yields its value (NULL
  // kept). The value may borrow the row's bytes: use it before moving on.
  void GetFieldValue(TKivVariant& value, int32_t columnNo, bool allowHidden);
  // Makes column c part of what the operator presents (with a display
  // name), so that a parent can read it once the operator is open: a
  // materialised operator keeps only its visible columns. REQUIRES: before
  // Open, 0 <= c < ColumnCount().
  void ExposeColumn(int32_t c);
  // A parent that reads none of the columns still counts the rows: a
  // materialised result needs at least one column to hold them.
  void ExposeSomeColumn();

  // --- running ---
  // Marks the source tables as being read (a counter on their table data),
  // once per run; UnlockSources undoes it (also done on destruction).
  virtual void LockSources();
  virtual void UnlockSources();
  // Binds the condition, opens the children, executes (materialising when
  // needed). The root is opened with isRoot = true.
  void Open(bool isRoot);
  // Navigation of the result: the result table once materialised, else the
  // unmaterialised source (a live table result).
  virtual void First();
  virtual void Next();
  virtual bool Eof();
  virtual int64_t RecordCount();
  // Parameter nodes of the column expressions and the condition (a table
  // operator: also of its table's filter).
  virtual void CollectParams(std::vector<TKivExprNodeConst*>& params);
  // Re-running a materialised tree with new parameter values is not built:
  // both fail with 30935.
  virtual void SaveFilters();
  virtual void RestoreFilters();

  // The row set presenting the rows: the table itself for a live result,
  // the result table once materialised; none before Open for inner
  // operators. Owned by the operator.
  TKivRowSet* Result() const { return result_; }
  // Result()'s cursor (none when there is no open result). For a live table
  // result this is the base table's cursor, filtered by the condition: the
  // DELETE command deletes through it (or through Result()).
  TKivLocalCursor* ResultCursor() const;
  bool Materialised() const { return materialised_; }
  bool Opened() const { return opened_; }
  // Session whose TEMP database holds the result tables (empty: the default).
  const std::string& ResultSessionName() const { return resultSessionName_; }
  TKivAO* Left() const { return left_.get(); }
  TKivAO* Right() const { return right_.get(); }

  // --- TKivExprOperator ---
  int32_t FindExprField(std::string_view fieldName, std::string_view tableName,
                        int32_t& columnNo) override;
  bool TableHasField(std::string_view fieldName) const override;
  void GetExprFieldValue(TKivVariant& value, int32_t columnNo) override;
  uint8_t ExprColumnType(int32_t columnNo) const override;
  int32_t ExprColumnSize(int32_t columnNo) const override;
  TKivExpression* ExprCondition() const override { return condition_.get(); }
  void SetExprCondition(std::unique_ptr<TKivExpression> condition) override;
  TKivExprOperator* ExprLeftChild() const override { return left_.get(); }
  TKivExprOperator* ExprRightChild() const override { return right_.get(); }
  TKivExprJoinKind ExprJoinKind() const override { return ejkNone; }
  TKivCursor* ExprTableCursor() const override { return nullptr; }

 protected:
  TKivAO();

  // --- the run, in the order materialisation calls them ---
  virtual void FirstSource() {}
  virtual void NextSource() {}
  virtual bool SourceEof() { return false; }
  virtual int64_t SourceRecordCount();
  // Defines, creates and opens the result table (fields of the visible
  // columns, the sort index).
  virtual void CreateResultTable();
  virtual bool RowQualifies();
  virtual bool HasRowLimit() const { return rowLimit_ >= 0 || rowOffset_ >= 0; }
  virtual void PrepareRun();
  // Materialises unless done already.
  virtual void Execute();
  virtual void FinishRun();
  virtual void BeforeOpen() {}
  virtual bool UsesRowHash() const {
    return duplicateMode_ == dmSubclass1 || duplicateMode_ == dmRowHash;
  }
  virtual void SetRowHashMode() { duplicateMode_ = dmRowHash; }
  virtual bool IsNewRowByHash();
  // Duplicate tests of modes 2 and 1 (inner operators); the base refuses.
  virtual bool IsNewRowMode2();
  virtual bool IsNewRowMode1();
  // The value of a column that neither a row set nor an expression
  // supplies: the base asks the source operator; inner operators that keep
  // rows of their own (joins, grouping) answer from those.
  virtual void ReadSourceColumn(TKivVariant& value, int32_t columnNo, const TKivFieldLink& link);
  // Field search of inner operators, whose columns copy their children's:
  // every match counts (a name both sides know is ambiguous), shadowed
  // columns answer only a qualified search, copies of a selected column
  // never answer; as in FindFields, display names only when no Name matches.
  int32_t FindInnerFields(std::string_view fieldName, std::string_view tableName,
                          bool plainSearch, TKivIntegerArray& result);
  // Where a name reached several columns of an inner operator and some of
  // them are input columns of that name (not an expression, not a column
  // reached by its alias), those alone are kept: an output alias never
  // makes an input column ambiguous in the select list, WHERE, GROUP BY or
  // HAVING. Answers the count kept.
  int32_t PreferInputColumns(std::string_view fieldName, TKivIntegerArray& found) const;
  // Appends, for every field node below `expression` bound to this
  // operator, its column number.
  void CollectBoundColumns(TKivExpression* expression, std::vector<int32_t>& columns);

  // Materialisation proper: PrepareRun, CreateResultTable, the scan, the
  // finishing steps; FinishRun on every exit.
  void Materialise();
  // Appends the current source row to the result (with the duplicate test
  // when one is set); true when a row was added.
  bool AddRow();
  // Makes column c visible (appended to VisibleColumns when absent).
  void MakeVisible(int32_t c);
  // Appends a column; answers its number.
  int32_t AppendColumn(TKivFieldLink link);
  TKivFieldLink& MutableColumn(int32_t i) { return columns_[static_cast<size_t>(i)]; }
  // Room for `more` columns, so that adding them moves none of the others.
  void ReserveColumns(size_t more) { columns_.reserve(columns_.size() + more); }
  // A new result table (a temporary table of "TEMP" in the operator's
  // session), created from the definitions and open.
  std::unique_ptr<TKivRowSet> NewResultTable(TKivFieldDefs& fields, TKivIndexDefs& indexes) const;
  // The names under which a result table holds the visible columns (unique,
  // "_1", "_2", ... appended), in VisibleColumns order.
  std::vector<std::string> ResultFieldNames() const;
  // Replaces the result by a table that holds only the row window.
  void CutRowWindow();
  // Relinks every visible column to the result table.
  void RelinkToResult();
  // The selected column (among the first `listed` visible ones) that an
  // unqualified ORDER BY name names as its alias or expression name, or -1:
  // an alias names its column before a source column of that name does.
  int32_t SelectedByAlias(const TKivSortSpecification& item, int32_t listed) const;

  std::vector<TKivFieldLink> columns_;
  TKivIntegerArray visibleColumns_;
  int32_t selectedCount_ = 0;
  std::unique_ptr<TKivExpression> condition_;
  bool distinct_ = false;
  TKivDuplicateMode duplicateMode_ = dmNone;
  std::unique_ptr<TKivRecordComparison> duplicateFilter_;  // during a run with a duplicate test
  std::vector<TKivVariant> rowValues_;                     // one per visible column, same run
  std::unique_ptr<TKivVariant> scratch_;                   // run without duplicate test
  std::vector<int32_t> orderColumns_;                      // the column of each sort key
  std::vector<std::string> orderFields_;
  std::vector<std::string> orderDirections_;
  std::vector<std::string> orderCases_;
  std::string orderIndexName_;
  int64_t rowLimit_ = -1;
  int64_t rowOffset_ = -1;
  bool isRoot_ = false;
  bool opened_ = false;
  bool materialised_ = false;
  std::unique_ptr<TKivAO> left_;
  std::unique_ptr<TKivAO> right_;
  // The materialised result (owned) and the dataset presenting the rows
  // (resultTable_, a table operator's source, or none).
  std::unique_ptr<TKivRowSet> resultTable_;
  TKivRowSet* result_ = nullptr;
  // Session of the result tables (empty: the default session).
  std::string resultSessionName_;

 private:
  // Creates the INTO table and copies the result into it.
  void WriteIntoTable();
  std::string intoDatabaseName_;
  std::string intoTableName_;  // empty: no INTO
  bool intoInMemory_ = false;
  int64_t intoRows_ = 0;
};

// What a table operator reads: the FROM item as the statement describes it.
struct TKivAOTableSource {
  std::string DatabaseName;  // the query's DatabaseName when the item names none
  std::string SessionName;   // empty: the default session
  bool InMemory = false;
  std::string TableName;
  std::string Alias;        // empty when none
  // The statement names another table by this one's name (`FROM t, t AS
  // u`): the aliased instance answers its alias only, not `t.`.
  bool AliasOnly = false;
  std::string Password;     // ignored by the local databases
  bool LiveResult = false;  // the query's RequestLive (DELETE asks for it)
  // A derived table (FROM (SELECT ...) alias): its text and parameters.
  // Without an alias it fails with 11655; the sub-query's rows are read
  // from a temporary copy (eval/KivSubQueryRows.h).
  std::string SubQueryText;
  const TKivSQLParams* SubQueryParams = nullptr;  // not owned
};

// ---------------------------------------------------------------------------
// TKivAOTable: the leaf over one table. Opens its table component (Source)
// on creation: 11505 for an in-memory table that does not exist, 10303 for
// any other failure to open (the message carries the cause). Its columns are
// the table's fields in field order, all hidden.
//
// Execute materialises when the operator has computed columns, DISTINCT, a
// row limit, a sort that no index of the table serves, or when it is the
// root and LiveResult is false; the source is then closed and freed.
// Otherwise (DELETE's live selection) Result() is the table itself, its
// fields restricted to the visible columns and filtered by the condition.
// ---------------------------------------------------------------------------
class TKivAOTable : public TKivAO {
 public:
  explicit TKivAOTable(const TKivAOTableSource& source);
  ~TKivAOTable() override;

  const std::string& TableName() const { return tableName_; }
  const std::string& TableAlias() const { return tableAlias_; }
  bool LiveResult() const { return liveResult_; }
  // The table component over the named table; none once materialised.
  TKivRowSet* Source() const { return source_.get(); }

  int32_t FindFields(std::string_view fieldName, std::string_view tableName, bool plainSearch,
                     TKivIntegerArray& result) override;
  void LockSources() override;
  void UnlockSources() override;
  void CollectParams(std::vector<TKivExprNodeConst*>& params) override;

  bool TableHasField(std::string_view fieldName) const override;
  TKivCursor* ExprTableCursor() const override;

 protected:
  void FirstSource() override;
  void NextSource() override;
  bool SourceEof() override;
  int64_t SourceRecordCount() override;
  void CreateResultTable() override;
  void Execute() override;

 private:
  // Step 1 of Execute: the named index becomes current (11667).
  void ApplyOrderIndex();
  // Whether an index of the table serves the sort (it then becomes current).
  bool IndexServesSort();
  // The live result: projection and filter on the table itself.
  void PresentLive();
  // Closes and frees the source once the rows are in the result.
  void ReleaseSource();
  // One hidden column per field of the open source, in field order.
  void AddTableColumns();

  std::string tableName_;
  std::string tableAlias_;
  bool aliasOnly_ = false;
  std::string databaseName_;
  std::string sessionName_;
  bool inMemory_ = false;
  bool liveResult_ = false;
  std::unique_ptr<TKivRowSet> source_;
  std::vector<std::string> tableFieldNames_;  // kept for TableHasField after the source goes
  // The table whose read counter LockSources raised (a link into its
  // database; the source's table outlives the statement), or none.
  TKivTableData* lockedTable_ = nullptr;
  int32_t lockedSession_ = 0;  // TKivSessionID of the locking cursor
};

// What a join is told beyond its kind and equality pairs.
struct TKivJoinClause {
  bool Natural = false;                 // join on every column name both sides share
  std::vector<std::string> UsingNames;  // USING (names): join on these, merged
  // The rest of an outer join's ON condition: a pair of rows matches only
  // when it holds (rows it rejects still appear null-extended). Owned.
  std::unique_ptr<TKivExpression> MatchCondition;
};

// ---------------------------------------------------------------------------
// TKivAOJoin: inner, left, right, full outer and cross joins of two
// operators. Its columns copy the left child's, then the right child's; a
// USING or NATURAL join puts one merged column per shared name first and
// shadows the sides' copies (reachable as t.col only).
//
// Execution: the right child's rows (only the columns anyone reads) are
// copied into memory once; with equality pairs they are indexed by the hash
// of their key values, and each left row, read in the left child's order,
// probes that index, so the cost grows with the rows and the matches, not
// with their product. Without pairs every right row is a candidate. A
// candidate matches when its keys equal the left row's (NULL never equals)
// and the match condition holds. Output order: left rows in order, each
// with its matches in right-row order; a LEFT/FULL join adds an unmatched
// left row once with NULLs; a RIGHT/FULL join adds the unmatched right rows
// at the end. The condition handed down from WHERE filters the joined rows.
//
// Errors: USING/NATURAL names missing on a side (30173 left, 30174 right)
// or naming several columns of a side (30175); a reported pair whose field
// is not a column of its side (30172).
// ---------------------------------------------------------------------------
class TKivAOJoin : public TKivAO {
 public:
  // Inner (with pairs: equi-join; without: cross product) or outer join.
  TKivAOJoin(std::unique_ptr<TKivAO> left, std::unique_ptr<TKivAO> right, TKivExprJoinKind kind,
             std::vector<TKivJoinFieldPair> fieldPairs);
  TKivAOJoin(std::unique_ptr<TKivAO> left, std::unique_ptr<TKivAO> right, TKivExprJoinKind kind,
             std::vector<TKivJoinFieldPair> fieldPairs, TKivJoinClause clause);
  ~TKivAOJoin() override;
  TKivExprJoinKind ExprJoinKind() const override { return kind_; }
  // More equality pairs, checked like the constructor's (30172). The ON
  // condition's pairs are known only once its sub-queries are prepared,
  // which needs the join itself as their enclosing tree.
  // REQUIRES: the join is not open yet.
  void AddFieldPairs(std::vector<TKivJoinFieldPair> fieldPairs);
  // Replaces the match condition (see TKivJoinClause); takes ownership.
  void SetMatchCondition(std::unique_ptr<TKivExpression> condition);
  int32_t FindFields(std::string_view fieldName, std::string_view tableName, bool plainSearch,
                     TKivIntegerArray& result) override;
  void CollectParams(std::vector<TKivExprNodeConst*>& params) override;

 protected:
  void BeforeOpen() override;
  void Execute() override;
  void FirstSource() override;
  void NextSource() override;
  bool SourceEof() override { return eof_; }
  void ReadSourceColumn(TKivVariant& value, int32_t columnNo, const TKivFieldLink& link) override;

 private:
  struct TKey {
    int32_t LeftColumn;   // left child's column
    int32_t RightSlot;    // position in a buffered right row
    uint8_t HashMode;     // 0 the value's own hash, 1 as a double, 2 none
  };
  void MergeSharedColumns(const std::vector<std::string>& names, bool natural);
  void BuildRightSide();
  void BeginLeftRow();
  void Advance();
  void ReadLeft(TKivVariant& value, int32_t childColumn);
  void ReadRight(TKivVariant& value, int32_t childColumn);

  TKivExprJoinKind kind_;
  std::vector<TKivJoinFieldPair> pairs_;
  std::unique_ptr<TKivExpression> matchCondition_;
  int32_t leftCount_ = 0;  // columns copied from the left child (after the merged ones)
  int32_t mergedCount_ = 0;

  // The buffered right side: rightWidth_ values per row.
  std::vector<int32_t> rightSlotOf_;  // right child's column -> slot, or -1
  int32_t rightWidth_ = 0;
  int32_t rightRows_ = 0;
  std::vector<TKivVariant> rightValues_;
  std::vector<TKey> keys_;
  bool hashed_ = false;
  std::vector<uint32_t> rowHash_;       // per right row
  std::vector<int32_t> bucketStart_;    // bucket b holds bucketRows_[start[b] .. start[b+1])
  std::vector<int32_t> bucketRows_;     // right rows by bucket, in row order within one
  uint32_t bucketMask_ = 0;
  std::vector<uint8_t> rightMatched_;
  std::vector<TKivVariant> probe_;      // the left row's key values (borrowed)

  // Iteration state.
  bool eof_ = true;
  bool onLeftRows_ = true;
  bool leftMatched_ = false;
  bool leftNull_ = false;   // the current output row has no left row
  int32_t current_ = -1;    // current right row, -1 when none
  int32_t candidate_ = 0;   // next candidate position
  int32_t candidateEnd_ = 0;
  uint32_t probeHash_ = 0;
  int32_t restRow_ = 0;     // next right row to test for the unmatched tail
};

// ---------------------------------------------------------------------------
// TKivAOSingleRow: the source of a SELECT without FROM: one row and no
// columns of its own, so the select list's values are computed once.
// ---------------------------------------------------------------------------
class TKivAOSingleRow : public TKivAO {
 public:
  explicit TKivAOSingleRow(std::string_view sessionName);

 protected:
  // Read directly, the row must pass the WHERE itself; materialisation
  // tests it as it adds the row.
  void FirstSource() override { done_ = direct_ && !RowQualifies(); }
  void NextSource() override { done_ = true; }
  bool SourceEof() override { return done_; }
  // Below a grouping it presents no column (it has none), and a result
  // table needs one: the parent reads the one row straight from the source.
  void Execute() override {
    direct_ = VisibleColumns().Count() == 0;
    if (!direct_) TKivAO::Execute();
  }

 private:
  bool done_ = true;
  bool direct_ = false;
};

// UNION (0), INTERSECT (1), EXCEPT/MINUS (2).
enum TKivUnionKind : uint8_t { ukUnion = 0, ukIntersect = 1, ukExcept = 2 };

// ---------------------------------------------------------------------------
// TKivAOUnion: the rows of two query expressions combined (KivRelationalAlgebraUnion.cpp).
// Its columns are the left side's presented columns, by position (or, with
// CORRESPONDING, the names both sides present, or the names of BY), named
// as the left side names them, of a type both sides' values convert to.
// UNION reads the left rows, then the right ones; INTERSECT and EXCEPT read
// the left rows and test each against the right rows, which are gathered
// first. Without ALL, equal rows (values compared after conversion to the
// column types) come once, the first in reading order; INTERSECT ALL keeps
// a row as often as both sides have it, EXCEPT ALL as often as the left
// side has it more. Always materialises; the result is read-only.
// ---------------------------------------------------------------------------
class TKivAOUnion : public TKivAO {
 public:
  // 31240 when the sides present different numbers of columns, 31241 for
  // a CORRESPONDING name one side lacks (or no common name), 31242 for
  // columns whose types have nothing in common.
  TKivAOUnion(std::unique_ptr<TKivAO> left, std::unique_ptr<TKivAO> right, TKivUnionKind kind,
              bool removeDuplicates, bool corresponding,
              std::unique_ptr<TKivFields> correspondingBy);
  ~TKivAOUnion() override;

 protected:
  void FirstSource() override;
  void NextSource() override;
  bool SourceEof() override;
  bool RowQualifies() override;
  void PrepareRun() override;
  void FinishRun() override;

 private:
  struct TRowSet;
  // Points every column at the given side's column.
  void ReadFrom(TKivAO& side, const std::vector<int32_t>& sideColumns);
  // Reads the current row of a side into values, converted to the column types.
  void ReadRow(TKivAO& side, const std::vector<int32_t>& sideColumns,
               std::vector<TKivVariant>& values);
  // UNION: once the left side is done, the right side's rows follow.
  void SwitchSideAtEnd();

  TKivUnionKind kind_;
  bool removeDuplicates_;
  std::vector<int32_t> leftColumns_;   // the left side's column per column
  std::vector<int32_t> rightColumns_;  // the right side's column per column
  bool onRight_ = false;
  std::vector<TKivVariant> values_;          // the current row, converted
  std::unique_ptr<TRowSet> rightRows_;       // INTERSECT, EXCEPT: during a run
  std::unique_ptr<TKivRecordComparison> seen_;  // without ALL: during a run
};

class TKivExprNodeAggregated;

// ---------------------------------------------------------------------------
// TKivAOGroupBy: groups the rows of its child by the GROUP BY columns and
// computes the aggregates of its select list and HAVING condition (its
// condition). Without GROUP BY columns there is exactly one group, also
// over no rows. Columns copy the child's; expressions come from the select
// list.
//
// Execution: one pass over the child puts each row into its group through
// a hash of the key values (NULLs form one group) and folds it into that
// group's aggregate states; groups then come out in the order of their
// first row, each aggregate node carrying its group's value. A column read
// outside an aggregate must be a GROUP BY column (31150).
// ---------------------------------------------------------------------------
class TKivAOGroupBy : public TKivAO {
 public:
  // keyExpressions: GROUP BY items that are no plain column, owned by the
  // statement (bound to this operator when it opens).
  TKivAOGroupBy(std::unique_ptr<TKivAO> child, std::unique_ptr<TKivFields> groupBy,
                std::vector<TKivExpression*> keyExpressions = {});
  ~TKivAOGroupBy() override;
  int32_t FindFields(std::string_view fieldName, std::string_view tableName, bool plainSearch,
                     TKivIntegerArray& result) override;

 protected:
  void BeforeOpen() override;
  void Execute() override;
  void FirstSource() override;
  void NextSource() override;
  bool SourceEof() override { return group_ >= groupCount_; }
  void ReadSourceColumn(TKivVariant& value, int32_t columnNo, const TKivFieldLink& link) override;

 private:
  struct TState;
  void CollectAggregates(TKivExprNode& node, bool insideAggregate, std::vector<int32_t>& bare);
  // Whether node computes what a key expression computes (same operators,
  // constants and bound columns).
  bool IsKeyExpression(TKivExprNode& node) const;
  int32_t GroupOfCurrentRow();
  void Accumulate(int32_t group);
  void LoadGroup(int32_t group);

  std::unique_ptr<TKivFields> groupBy_;
  std::vector<TKivExpression*> keyExpressions_;  // not owned: the statement's
  int32_t childCount_ = 0;
  // Values kept per group, in this order: the GROUP BY columns, the key
  // expressions (these two make the group's key), then the columns read
  // only inside a select item or HAVING part that computes a key
  // expression (taken from the group's first row, where the part has the
  // key's value).
  std::vector<int32_t> keyColumns_;      // own column of each GROUP BY column
  std::vector<int32_t> carriedColumns_;  // own column of each carried column
  std::vector<int32_t> keySlotOf_;       // own column -> kept position, or -1
  size_t hashedCount_ = 0;               // kept values that make the key
  size_t stride_ = 0;                    // kept values per group
  std::vector<TKivExprNodeAggregated*> aggregates_;  // not owned: nodes of the expressions
  std::vector<uint8_t> integerSum_;  // per aggregate: SUM in 64-bit integers
  bool accumulating_ = false;
  int32_t groupCount_ = 0;
  int32_t group_ = 0;
  std::vector<TKivVariant> keys_;     // groupCount_ x key count, owned copies
  std::vector<uint32_t> keyHash_;     // per group
  std::vector<int32_t> heads_;        // hash chains over the groups
  std::vector<int32_t> chain_;
  std::vector<TState> states_;        // groupCount_ x aggregate count
  std::vector<TKivVariant> rowKey_;   // the current row's key values (borrowed)
};
