// TKivQuery: the dataset that runs SQL text through the engine. The text is
// handed to an SQL processor (engine/sql/KivSQLProcessor.h), which parses and
// executes it statement by statement; the result set of the last statement
// is presented as the query's dataset. A text without result set runs with
// ExecuteStatement.
//
// Lifecycle: unprepared (no processor) -> prepared (processor, text parsed)
// -> open (result cursor presented) -> closed and unprepared again when the
// text has no parameters. Any change of the text leaves the query closed and
// unprepared. With parameters a prepared query keeps its processor between a
// close and the next open, so the statement is parsed once and re-executed
// with new values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/KivDataSet.h"
#include "dataset/KivPlatformVariant.h"
#include "sql/KivSQLOwner.h"
#include "value/KivVariant.h"

class TKivLocalSQLProcessor;
class TKivSQLStatementCache;
class TKivSQLParams;
class TKivQuery;

// ---------------------------------------------------------------------------
// TKivQueryParam: one `:name` parameter of a query's text. A plain value;
// owned by its TKivQueryParams. Bound is set when the application gives the
// parameter a value; unbound parameters may take their value from the
// master dataset (TKivQuery::SetDataSource).
// ---------------------------------------------------------------------------
struct TKivQueryParam {
  std::string Name;
  TKivPlatformFieldType DataType = ftUnknown;
  TKivPlatformVariant Value;  // empty: no value yet
  bool Bound = false;

  bool IsNull() const { return Value.IsEmpty() || Value.IsNull(); }
  // Each setter stores the value, sets the matching data type and Bound.
  void SetAsString(std::string_view text);
  void SetAsInteger(int32_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  // A NULL of the parameter's current data type; bound.
  void Clear();
  void SetValue(TKivPlatformFieldType dataType, TKivPlatformVariant value);
};

// The parameter collection of a query, in the order the names first occur in
// the text. Names compare without regard to case.
class TKivQueryParams {
 public:
  TKivQueryParam& Add(std::string_view name);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  // REQUIRES: 0 <= i < Count().
  TKivQueryParam& operator[](int32_t i) { return items_[static_cast<size_t>(i)]; }
  const TKivQueryParam& operator[](int32_t i) const { return items_[static_cast<size_t>(i)]; }
  TKivQueryParam* FindParam(std::string_view name);
  // FindParam, failing with the plain error "Parameter '%s' not found".
  TKivQueryParam& ParamByName(std::string_view name);
  void Clear() { items_.clear(); }

 private:
  std::vector<TKivQueryParam> items_;
};

// ---------------------------------------------------------------------------
// TKivQuerySQL: the statement text of a query as a list of lines. Every
// change (clear of a non-empty list, add, assign of a different list, text)
// runs the query's change handling; the list belongs to its query.
// ---------------------------------------------------------------------------
class TKivQuerySQL {
 public:
  explicit TKivQuerySQL(TKivQuery& query) : query_(query) {}
  TKivQuerySQL(const TKivQuerySQL&) = delete;
  TKivQuerySQL& operator=(const TKivQuerySQL&) = delete;

  void Clear();
  void Add(std::string_view line);
  // Nothing happens when the lines equal the current ones; otherwise the
  // query lets go of its statement and takes the lines (one change).
  void Assign(const std::vector<std::string>& lines);
  // The text split at CR LF, LF or CR into lines (one change).
  void SetText(std::string_view text);

  int32_t Count() const { return static_cast<int32_t>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }
  // REQUIRES: 0 <= i < Count().
  const std::string& operator[](int32_t i) const { return lines_[static_cast<size_t>(i)]; }
  const std::vector<std::string>& Lines() const { return lines_; }
  // Every line followed by CR LF.
  std::string Text() const;

 private:
  friend class TKivQuery;
  TKivQuery& query_;  // not owned: the query owns this list
  std::vector<std::string> lines_;
};

// ---------------------------------------------------------------------------
// TKivQuery. Owns its processor while prepared; the result cursor belongs to
// the processor's last command (borrowed by the dataset while open). Used by
// one thread at a time.
// Invariants: prepared exactly while a processor exists; an open query is
// prepared; rowsAffected_ is -1 until a run without result set completed.
// ---------------------------------------------------------------------------
class TKivQuery : public TKivDataSet {
 public:
  explicit TKivQuery(TKivComponent* owner = nullptr);
  ~TKivQuery() override;

  // --- properties ---
  TKivQuerySQL& SQL() { return sql_; }
  const TKivQuerySQL& SQL() const { return sql_; }
  TKivQueryParams& Params() { return params_; }
  const TKivQueryParams& Params() const { return params_; }
  bool ParamCheck = true;
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool on);  // closed only
  // The master dataset whose fields give unbound parameters their values
  // (a link; none by default). REQUIRES: the master outlives the link.
  TKivDataSet* DataSource() const { return dataSource_; }
  void SetDataSource(TKivDataSet* master) { dataSource_ = master; }

  // --- statements ---
  void PrepareStatement();
  void ReleaseStatement();
  bool Prepared() const { return processor_ != nullptr; }
  // Runs the text once for its effect; leaves the query unprepared.
  void ExecuteStatement();
  // Rows changed by the last run: the processor's count while prepared, the
  // kept count otherwise (-1 before the first run).
  int32_t RowsAffected() const;
  // The processor while prepared (for the engine's own use), or none.
  TKivLocalSQLProcessor* Processor() const { return processor_.get(); }
  // What a processor of this query is given as its owner.
  TKivSQLOwner& SqlOwner() { return sqlOwner_; }
  // Statements of this query kept parsed for texts that differ only in
  // literals; it outlives each processor.
  TKivSQLStatementCache& StatementCache();

 protected:
  void ReleaseConnection() override;
  TCursorGrant AcquireCursor() override;
  void ReleaseCursor() override;

 private:
  friend class TKivQuerySQL;

  // What the processor sees of this query; its delete events go out with
  // the query as sender.
  class TSqlOwner final : public TKivSQLOwner {
   public:
    explicit TSqlOwner(TKivQuery& query) : query_(query) {}
    const std::string& DatabaseName() const override { return query_.DatabaseName(); }
    const std::string& SessionName() const override { return query_.SessionName(); }
    bool InMemory() const override { return query_.InMemory(); }
    bool RequestLive() const override { return query_.RequestLive(); }
    void DeleteRows(TKivRowSet& rows, int32_t& deleted) override;

   private:
    TKivQuery& query_;  // not owned: the query owns this
  };

  // After every change of the SQL list.
  void SqlChanged();
  // Before a change that replaces the whole list.
  void ReleaseBeforeChange();
  // The `:name` parameters of the text, values of known names kept.
  void RebuildParams(const std::string& text);  // text: the list as it now stands
  // Runs the prepared text; the result cursor (want result) or none.
  TKivLocalCursor* RunStatement(bool wantResult);
  void FillProcessorParams(TKivSQLParams& target);
  void TakeMasterValues();
  // SetConnectionFlag(off) that lets go of the statement first when no
  // other flag stays set.
  void ClearConnectionFlag(TKivConnectionFlag flag);

  TKivQuerySQL sql_;
  TSqlOwner sqlOwner_{*this};
  TKivQueryParams params_;
  bool requestLive_ = false;
  TKivDataSet* dataSource_ = nullptr;  // not owned

  // Declared before the processor, so it goes after it.
  std::unique_ptr<TKivSQLStatementCache> statementCache_;
  std::unique_ptr<TKivLocalSQLProcessor> processor_;
  int32_t rowsAffected_ = -1;
  bool rowsPending_ = false;
  bool runWithoutResult_ = false;
  bool rewriting_ = false;
};
