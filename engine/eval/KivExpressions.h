// Parsed value expressions and search conditions: the WHERE condition of a
// SELECT or DELETE, a select-list item, an INSERT value, a dataset filter
// text and the key conditions the dataset builds for its own lookups.
//
// A TKivExpression owns one tree of TKivExprNode objects. The tree is parsed
// from the lexer's tokens, bound to the rows it reads (a cursor's record
// buffer, or a relational operator's current row), and then evaluated once
// per row with SQL NULL logic. A condition can be split: handed to an
// operator tree (AssignToOperator), cut down to one table (ExtractForTable),
// stripped of its join equalities (ExtractJoinConditions) and of the
// comparisons an index serves (TakeScanConditions).
//
// Files: KivExpressionsNodes.cpp (node base, constants, fields, binding,
// result types and sizes), KivExpressionsEval.cpp (evaluation of the other
// node classes), KivExpressionsConditional.cpp (CASE, COALESCE, NULLIF),
// KivExpressionsFunctions.cpp (the numeric functions), KivExpressionsParser.cpp and
// KivExpressionsParserFunctions.cpp (the grammar; its parser class in KivExpressionsParserImpl.h),
// KivExpressions.cpp
// (the expression object: parsing entry points, evaluation, splitting, key
// conditions), KivExpressionsScan.cpp (index scan conditions and the
// impossible-comparison test).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/KivSmallObjects.h"
#include "storage/KivBaseEngine.h"
#include "value/KivVariant.h"

class TKivSQLParams;
class TKivCursor;
class TKivExpression;
class TKivExprNodeConst;
class TKivExprNodeField;

// ---------------------------------------------------------------------------
// Operator codes of the nodes. The numbers are fixed: "Unknown operator"
// messages and callers that inspect trees depend on them. Codes the grammar
// names without giving a number (numeric, date, BLOB, system functions,
// sub-queries) have numbers of our own choosing, outside the given ones.
// ---------------------------------------------------------------------------
enum TKivExprOperatorCode : uint8_t {
  eocNone = 0,
  eocEqual = 1,           // =  (also ==)
  eocNotEqual = 2,        // <> (also !=)
  eocGreater = 3,         // >
  eocLess = 4,            // <
  eocGreaterOrEqual = 5,  // >=
  eocLessOrEqual = 6,     // <=
  eocNot = 7,             // NOT, "!"
  eocAnd = 8,             // AND over a list of operands, in written order
  eocOr = 9,              // OR over a list of operands, in written order
  eocIn = 10,             // tested value, then the list values
  eocNotIn = 11,
  eocBetween = 12,  // value, lower bound, upper bound
  eocNotBetween = 13,
  eocLike = 14,  // value, pattern
  eocNotLike = 15,
  eocIsNullFunction = 16,  // ISNULL(a) and ISNULL(a, b)
  eocIsNull = 17,
  eocIsNotNull = 18,
  eocSum = 21,  // sum of signed terms: a - b is a + (-b)
  eocUnaryMinus = 22,
  eocProduct = 23,
  eocQuotient = 24,
  eocConcat = 25,  // ||, and + between non-numeric primaries
  eocUpper = 26,
  eocLower = 27,
  eocTrim = 28,
  eocLTrim = 29,
  eocRTrim = 30,
  eocLength = 31,
  eocPosition = 32,   // POS / POSITION: needle, haystack
  eocSubstring = 33,  // text, start, [length]
  eocAggSum = 34,
  eocAggAvg = 35,
  eocAggMin = 36,
  eocAggMax = 37,
  eocAggCount = 38,
  eocAggCountStar = 39,
  eocCast = 44,
  // Numeric functions (our numbering inside the range the grammar reserves).
  eocAbs = 57,
  eocCeiling = 58,
  eocFloor = 59,
  eocRemainder = 60,  // % or MOD
  eocPower = 61,
  eocRandom = 62,
  eocRound = 63,
  eocSign = 64,
  eocTruncate = 65,
  eocBitNot = 66,      // ~
  eocBitAnd = 67,      // &
  eocBitOr = 68,       // |
  eocShiftLeft = 69,   // << or SHL
  eocShiftRight = 70,  // >> or SHR
  eocBitXor = 71,      // ^ or XOR
  eocToString = 72,    // TOSTRING(x)
  // Date functions.
  eocCurrentDate = 80,
  eocCurrentTime = 81,
  eocCurrentTimestamp = 82,
  eocSysDate = 83,
  eocNow = 84,
  eocToDate = 85,   // TODATE(text)
  eocExtract = 86,  // EXTRACT(part FROM value); the part (TKivDatePart) is the node's Extra
  // BLOB and system functions.
  eocToBlob = 90,
  eocLastAutoinc = 100,  // LASTAUTOINC(table, field): two name constants
  // Sub-queries.
  eocSubQuery = 110,    // scalar: (SELECT ...)
  eocSubQueryIn = 111,  // value IN (SELECT ...)
  eocSubQueryNotIn = 112,
  eocExists = 113,  // EXISTS (SELECT ...)
  // Conditional values.
  eocCase = 120,        // searched: condition, result, ..., [else]
  eocCaseSimple = 121,  // subject, candidate, result, ..., [else]
  eocCoalesce = 122,    // the first operand that is not NULL
  eocNullIf = 123,      // NULL when the two operands are equal, else the first
};

// The parts EXTRACT takes out of a date, time or date-time.
enum TKivDatePart : uint8_t {
  edpYear = 1,
  edpMonth = 2,
  edpDay = 3,
  edpHour = 4,
  edpMinute = 5,
  edpSecond = 6,
  edpMsecond = 7,
  edpQuarter = 8,
  edpWeekday = 9,     // 1 Monday .. 7 Sunday
  edpDayOfWeek = 10,  // 1 Sunday .. 7 Saturday
  edpDayName = 11,    // English name of the day of the week
  edpMonthName = 12,  // English name of the month
};

// Text of an operator code for "Unknown operator: '%s'": the written symbol
// or word, "unknown" for codes that have none.
std::string_view ExprOperatorText(uint8_t code);

// ---------------------------------------------------------------------------
// TKivExprOperator: what an expression needs from a relational operator
// (the operators of the query evaluator implement it). Field nodes bound to
// an operator read its current row through it; AssignToOperator walks the
// operator tree and hands conditions over through it.
// ---------------------------------------------------------------------------

// How an operator combines its children, for handing a WHERE condition down.
enum TKivExprJoinKind : uint8_t {
  ejkNone = 0,        // not a join: the condition goes to every child
  ejkInner = 1,       // to both children
  ejkLeftOuter = 2,   // only to the left child
  ejkRightOuter = 3,  // only to the right child
  ejkFullOuter = 4,   // to neither child
};

class TKivExprOperator {
 public:
  virtual ~TKivExprOperator() = default;

  // The operator's plain field search (no side effects such as making the
  // column visible): the number of columns named fieldName (and, when
  // tableName is not empty, belonging to that table or alias); columnNo
  // receives the first match.
  virtual int32_t FindExprField(std::string_view fieldName, std::string_view tableName,
                                int32_t& columnNo) = 0;
  // Whether this operator reads a table that has a field of that name
  // (table operators; every other operator answers false).
  virtual bool TableHasField(std::string_view fieldName) const = 0;
  // The column's value in the operator's current row (hidden columns
  // allowed). The value may borrow the row's bytes.
  virtual void GetExprFieldValue(TKivVariant& value, int32_t columnNo) = 0;
  // Advanced type and declared size of a column.
  virtual uint8_t ExprColumnType(int32_t columnNo) const = 0;
  virtual int32_t ExprColumnSize(int32_t columnNo) const = 0;

  // The part of the WHERE condition this operator evaluates (or none), and
  // its replacement; the operator owns what it is given.
  virtual TKivExpression* ExprCondition() const = 0;
  virtual void SetExprCondition(std::unique_ptr<TKivExpression> condition) = 0;

  // Children (not owned by the caller) and how they are combined.
  virtual TKivExprOperator* ExprLeftChild() const = 0;
  virtual TKivExprOperator* ExprRightChild() const = 0;
  virtual TKivExprJoinKind ExprJoinKind() const = 0;
  // Table operators: the cursor over their table, to which the per-table
  // part of a condition is bound; none for other operators.
  virtual TKivCursor* ExprTableCursor() const = 0;
};

// One equality between a field of each side of a join, as reported by
// ExtractJoinConditions: the left entries name the left operator's field.
struct TKivJoinFieldPair {
  std::string LeftTableName;
  std::string LeftFieldName;
  int32_t LeftColumn = -1;
  std::string RightTableName;
  std::string RightFieldName;
  int32_t RightColumn = -1;
};

// The node classes, for callers that inspect a tree.
enum class TKivExprNodeKind : uint8_t {
  Const,
  Field,
  Comparison,
  Boolean,
  Arithmetic,
  IsNullFunction,
  StringFunction,
  Aggregated,
  Cast,
  SubQuery,
  SubQueryIn,
  SubQueryExists,
  System,
  DateFunction,
  BlobFunction,
  Conditional,
};

// ---------------------------------------------------------------------------
// TKivExprNode: one node of an expression tree. Owns its operands and its
// value. Value() holds the node's last result (a constant's value from the
// start); evaluation reuses that object for every row, so evaluating a tree
// of fixed-size values allocates nothing once each node has sized its value.
// Not thread-safe: one evaluation of a tree at a time.
// ---------------------------------------------------------------------------
class TKivExprNode : public TKivSmallObject {
 public:
  TKivExprNode(TKivExprNodeKind kind, uint8_t op);
  virtual ~TKivExprNode();
  TKivExprNode(const TKivExprNode&) = delete;
  TKivExprNode& operator=(const TKivExprNode&) = delete;

  TKivExprNodeKind Kind() const { return kind_; }
  // The node's result of the last evaluation (constants: their value).
  const TKivVariant& Value() const { return value_; }

  // --- operands (owned, in written order) ---
  size_t OperandCount() const { return operands_.size(); }
  // REQUIRES: i < OperandCount().
  TKivExprNode* Operand(size_t i) const { return operands_[i].get(); }
  void AddOperand(std::unique_ptr<TKivExprNode> operand);
  void InsertOperand(size_t at, std::unique_ptr<TKivExprNode> operand);
  // Takes operand i out of the list. REQUIRES: i < OperandCount().
  std::unique_ptr<TKivExprNode> TakeOperand(size_t i);
  // Takes every operand out, in order; the node is left without operands.
  // Splitting a long AND walks the list once this way instead of erasing
  // operands one by one.
  std::vector<std::unique_ptr<TKivExprNode>> TakeOperands();

  // A deep copy of the subtree with the settings and values the parser
  // gives (constants, flags, names); bindings are not copied. The parser
  // hands out copies of a primary it has parsed before at the same token,
  // so backtracking never parses one twice.
  std::unique_ptr<TKivExprNode> Clone() const;

  uint8_t Operator;
  uint8_t CaseInsensitive = 0;  // text comparisons and LIKE ignore case
  uint8_t PartialCompare = 0;   // text comparisons match a prefix
  bool IsParameter = false;     // constants made from a parameter token
  uint32_t ParamNameHash = 0;   // KivParamNameHash of that parameter's name

  // --- operations; the base applies each to every operand ---
  // Settles what can be settled before the first row (constant narrowing in
  // comparisons).
  virtual void Prepare();
  // Every field reads the given table operator's own table.
  virtual bool UsesOnlyTable(const TKivExprOperator& table) const;
  // Some field resolves in the operator.
  virtual bool ReferencesAO(TKivExprOperator& op) const;
  // Computes the node's result for the current row; the reference stays
  // valid until the next evaluation or the node's end.
  virtual const TKivVariant& Evaluate() = 0;
  virtual bool HasAggregate() const;
  virtual bool HasCountStar() const;
  virtual void ResetAggregate();
  virtual void Accumulate();
  // Field nodes read the operator's current row from now on.
  virtual void BindToAO(TKivExprOperator* op);
  // Field nodes look their fields up in the cursor and read from then on the
  // record *recordSlot points at (the cursor's CurrentBuffer while it is
  // null). REQUIRES: recordSlot non-null and outliving the binding.
  virtual void BindToCursor(TKivCursor* cursor, const uint8_t* const* recordSlot);
  // Re-points the field nodes at another record slot, binding unchanged.
  virtual void SetRecordBuffer(const uint8_t* const* recordSlot);
  // Advanced type (TKivAdvancedFieldType) and size of the result.
  virtual uint8_t GetDataType();
  virtual int32_t GetDataSize();
  virtual int32_t GetExtra() const { return 0; }
  // Every field can be found exactly once in the operator.
  virtual bool ResolvableIn(TKivExprOperator& op) const;
  // An equality between a field of each operator (comparisons only).
  virtual bool IsJoinCondition(TKivExprOperator& a, TKivExprOperator& b) const;
  // Calls the visitor for every field node, depth first; the answer of the
  // last call is returned (false when there are no fields).
  virtual bool VisitFieldName(const std::function<bool(TKivExprNodeField&)>& visitor);
  // Appends every parameter constant.
  virtual void CollectParams(std::vector<TKivExprNodeConst*>& params);

 protected:
  // Stores a LOGICAL result in value_ without reallocating once sized.
  void SetLogicalResult(bool v);
  void SetNullResult() { value_.SetNull(); }
  // Copies `source` into value_, reusing value_'s buffer when the type and
  // size match (fixed-size values then cost no allocation).
  void CopyIntoValue(const TKivVariant& source);
  // Common advanced type of all operands, folded from the first one; 30283
  // without operands or without a common type.
  uint8_t CommonOperandType();
  // Raises "Function '%s' is not supported yet" for this node.
  [[noreturn]] void RaiseNotSupported(std::string_view what) const;
  // A new node of the same class with the class's own parse-time fields;
  // Clone adds the base fields, the value and the operands.
  virtual std::unique_ptr<TKivExprNode> CloneEmpty() const = 0;

  TKivVariant value_;
  std::vector<std::unique_ptr<TKivExprNode>> operands_;

 private:
  TKivExprNodeKind kind_;
};

// Whether the tree below `node` (itself included) holds a sub-query of any
// kind: such a condition cannot be evaluated apart from the operator that
// prepared it.
bool KivHasSubQuery(const TKivExprNode& node);

// A constant or a parameter; Value() holds it.
class TKivExprNodeConst : public TKivExprNode {
 public:
  TKivExprNodeConst();
  const TKivVariant& Evaluate() override { return value_; }
  // The constant's value, for the parser and for parameter binding.
  TKivVariant& MutableValue() { return value_; }
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;
  bool ResolvableIn(TKivExprOperator& /*op*/) const override { return true; }
  void CollectParams(std::vector<TKivExprNodeConst*>& params) override;

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// A field reference, bound to a cursor or to an operator before evaluation.
// Bound to a cursor it reads the field in place: the result borrows the
// record's bytes, so it is valid only while that record is.
class TKivExprNodeField : public TKivExprNode {
 public:
  TKivExprNodeField(std::string tableName, std::string fieldName);

  const std::string& TableName() const { return tableName_; }
  const std::string& FieldName() const { return fieldName_; }
  // "table.field", or the field name alone.
  std::string QualifiedName() const;
  TKivCursor* Cursor() const { return cursor_; }
  TKivExprOperator* AO() const { return ao_; }
  int32_t FieldNo() const { return fieldNo_; }  // table field number, or AO column
  int32_t FieldOffset() const { return fieldOffset_; }
  uint8_t FieldAdvancedType() const { return fieldAdvancedType_; }
  uint8_t FieldBaseType() const { return fieldBaseType_; }
  int32_t FieldSize() const { return fieldSize_; }  // declared size

  const TKivVariant& Evaluate() override;
  bool UsesOnlyTable(const TKivExprOperator& table) const override;
  bool ReferencesAO(TKivExprOperator& op) const override;
  void BindToAO(TKivExprOperator* op) override;
  void BindToCursor(TKivCursor* cursor, const uint8_t* const* recordSlot) override;
  void SetRecordBuffer(const uint8_t* const* recordSlot) override;
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;
  bool ResolvableIn(TKivExprOperator& op) const override;
  bool VisitFieldName(const std::function<bool(TKivExprNodeField&)>& visitor) override;

 private:
  std::string tableName_;                       // as written; empty when unqualified
  std::string fieldName_;                       // as written
  TKivCursor* cursor_ = nullptr;                // not owned
  TKivExprOperator* ao_ = nullptr;              // not owned
  const uint8_t* const* recordSlot_ = nullptr;  // not owned; the record to read
  int32_t fieldNo_ = -1;
  int32_t fieldOffset_ = 0;
  int32_t fieldDataSize_ = 0;  // bytes in the record buffer
  uint8_t fieldAdvancedType_ = aftUnknown;
  uint8_t fieldBaseType_ = bftUnknown;
  int32_t fieldSize_ = 0;

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// =, <>, >, <, >=, <=: a LOGICAL that is never NULL.
class TKivExprNodeComparison : public TKivExprNode {
 public:
  explicit TKivExprNodeComparison(uint8_t op);
  // NULL operands: with SqlNulls (SQL statements) every comparison with a
  // NULL is false and <> true; without it (dataset lookups) NULL is less
  // than every value and equal to NULL.
  uint8_t SqlNulls = 1;

  const TKivVariant& Evaluate() override;
  void Prepare() override;
  bool IsJoinCondition(TKivExprOperator& a, TKivExprOperator& b) const override;

 private:
  // Scratch for operands of different numeric types, widened to their common
  // type in place instead of through converted copies.
  alignas(8) uint8_t leftScratch_[16] = {};
  alignas(8) uint8_t rightScratch_[16] = {};

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// NOT, AND, OR, IN and NOT IN lists, BETWEEN, LIKE, IS [NOT] NULL.
class TKivExprNodeBoolean : public TKivExprNode {
 public:
  explicit TKivExprNodeBoolean(uint8_t op);
  const TKivVariant& Evaluate() override;
  uint8_t GetDataType() override { return aftBoolean; }

 private:
  bool Like(const TKivVariant& text, const TKivVariant& pattern);

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// Sum of signed terms, unary minus, product, quotient, remainder, bit
// operations and shifts; also the numeric functions (ABS ... TRUNC).
class TKivExprNodeArithmetic : public TKivExprNode {
 public:
  explicit TKivExprNodeArithmetic(uint8_t op);
  const TKivVariant& Evaluate() override;
  uint8_t GetDataType() override;

 private:
  // value_ := value_ <Operator> other, for the binary operators.
  void ApplyBinary(const TKivVariant& other);
  // ABS ... TRUNC (KivExpressionsFunctions.cpp).
  const TKivVariant& EvaluateFunction();

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// ISNULL(a): whether a is NULL. ISNULL(a, b): a, or b converted to a's type.
class TKivExprNodeIsNullFunction : public TKivExprNode {
 public:
  TKivExprNodeIsNullFunction();
  // Forgets the remembered operand types: a new binding may change them.
  void Prepare() override;
  const TKivVariant& Evaluate() override;
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;

 private:
  uint8_t firstType_ = aftUnknown;  // remembered operand types (advanced)
  uint8_t secondType_ = aftUnknown;
  bool typesKnown_ = false;

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// ||, UPPER, LOWER, TRIM, LTRIM, RTRIM, LENGTH, POS/POSITION, SUBSTRING.
class TKivExprNodeStringFunction : public TKivExprNode {
 public:
  explicit TKivExprNodeStringFunction(uint8_t op);
  const TKivVariant& Evaluate() override;
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// SUM, AVG, MIN, MAX, COUNT, COUNT(*). Parsed here; computed by the grouping
// operator of the query evaluator, which hands each group's value to the
// node before the expression around it is read for that group. Read
// anywhere else (a WHERE condition) it fails with 31151.
class TKivExprNodeAggregated : public TKivExprNode {
 public:
  TKivExprNodeAggregated(uint8_t op, bool distinct);
  bool Distinct() const { return distinct_; }
  // The value Evaluate answers from now on (copied).
  void SetGroupResult(const TKivVariant& value);
  const TKivVariant& Evaluate() override;
  bool HasAggregate() const override { return true; }
  bool HasCountStar() const override { return Operator == eocAggCountStar; }
  void ResetAggregate() override;
  void Accumulate() override;
  uint8_t GetDataType() override;

 private:
  bool distinct_;
  bool hasResult_ = false;

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// CAST(value AS type): the value converted to the target type.
class TKivExprNodeCast : public TKivExprNode {
 public:
  TKivExprNodeCast(uint8_t targetType, int32_t targetSize);
  uint8_t TargetType() const { return targetType_; }
  const TKivVariant& Evaluate() override;
  uint8_t GetDataType() override { return targetType_; }
  int32_t GetDataSize() override;

 private:
  uint8_t targetType_;  // advanced type
  int32_t targetSize_;  // declared size when written, else 0

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// What a sub-query node needs of the layer that runs queries (the SQL
// layer, which this one may not include): a prepared query over the text
// of the sub-query, run once for every set of outer values. The SQL layer
// creates one for each sub-query node of a statement before the statement's
// operator tree is handed its conditions (TKivExprNodeSubQuery::SetPlan),
// and at the same time gives the node one operand per outer reference:
// a field of the enclosing statement that the sub-query reads (a correlated
// sub-query). The node evaluates those operands on the enclosing row and
// hands their values to Run in operand order.
class TKivSubQueryPlan {
 public:
  virtual ~TKivSubQueryPlan() = default;
  // Runs the query with the outer references' values and calls `row` with
  // the value of the first column of each result row, in order, until it
  // answers false. The value is valid only during the call.
  virtual void Run(const std::vector<const TKivVariant*>& outerValues,
                   const std::function<bool(const TKivVariant&)>& row) = 0;
  // The number of columns the query delivers, and the advanced type and
  // declared size of the first.
  virtual int32_t ColumnCount() const = 0;
  virtual uint8_t ColumnType() const = 0;
  virtual int32_t ColumnSize() const = 0;
};

// Scalar sub-query, IN (SELECT ...), EXISTS (SELECT ...). The node keeps the
// sub-query's text; the SQL layer gives it the plan that runs it. Operands:
// for IN the tested value first, then the outer references (see
// TKivSubQueryPlan). The query runs the first time the node is evaluated
// and again only when the outer values differ from those of the last run;
// a new plan or ResetResult forgets the result (a new run of the statement).
//
// Results: scalar, the single column of the single row (10848 without a
// row, 10849 with more); EXISTS, whether there is a row; IN, true when a
// row equals the tested value, else NULL when the tested value or a row is
// NULL, else false (NOT IN the negation, NULL staying NULL) — so an empty
// sub-query makes IN false and NOT IN true even for a NULL tested value.
// IN and scalar sub-queries must deliver one column (31103).
class TKivExprNodeSubQuery : public TKivExprNode {
 public:
  // Line and column of one token in the enclosing statement's text.
  using TPlace = std::pair<uint32_t, uint32_t>;

  // places: where each token of sqlText stood in the statement (empty when
  // unknown), so errors inside the sub-query name the statement's places.
  TKivExprNodeSubQuery(TKivExprNodeKind kind, uint8_t op, std::string sqlText,
                       std::vector<TPlace> places = {});
  ~TKivExprNodeSubQuery() override;
  // The text and places, shared by the node's copies: a sub-query holds the
  // text of every level nested in it, and a copy per level would cost the
  // square of the depth.
  struct TSource {
    std::string Text;
    std::vector<TPlace> Places;
  };
  const std::shared_ptr<const TSource>& Source() const { return source_; }
  const std::string& SqlText() const { return source_->Text; }
  const std::vector<TPlace>& Places() const { return source_->Places; }
  bool Evaluated() const { return evaluated_; }
  TKivSubQueryPlan* Plan() const { return plan_.get(); }
  void SetPlan(std::unique_ptr<TKivSubQueryPlan> plan);
  void ResetResult() { evaluated_ = false; }
  // Index of the first outer reference among the operands.
  size_t FirstOuterOperand() const { return Kind() == TKivExprNodeKind::SubQueryIn ? 1 : 0; }
  const TKivVariant& Evaluate() override;
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;

 private:
  // Runs the plan unless the last run had the same outer values.
  void Refresh();

  TKivExprNodeSubQuery(TKivExprNodeKind kind, uint8_t op, std::shared_ptr<const TSource> source);

  std::shared_ptr<const TSource> source_;  // never null
  bool evaluated_ = false;
  std::unique_ptr<TKivSubQueryPlan> plan_;
  std::vector<TKivVariant> lastOuter_;  // outer values of the kept result
  // The kept result: the scalar value, whether a row exists, or the values
  // of an IN sub-query (NULLs counted apart).
  TKivVariant scalar_;
  bool exists_ = false;
  std::vector<TKivVariant> inValues_;
  bool inHasNull_ = false;

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// LASTAUTOINC and TOSTRING; the date functions; the BLOB conversion. The
// current date and time are the local clock's when the node is evaluated;
// TODATE reads "yyyy-mm-dd" or the user's short date; EXTRACT reads its
// argument as a DATETIME (a text as the user's date-time). NULL in, NULL out.
class TKivExprNodeFunction : public TKivExprNode {
 public:
  TKivExprNodeFunction(TKivExprNodeKind kind, uint8_t op, std::string name, int32_t extra = 0);
  const std::string& Name() const { return name_; }
  const TKivVariant& Evaluate() override;
  uint8_t GetDataType() override;
  int32_t GetExtra() const override { return extra_; }

 private:
  // The date functions and TOBLOB (KivExpressionsDates.cpp).
  const TKivVariant& EvaluateDateOrBlob();
  // LASTAUTOINC(table, field, database, session, in-memory): the value the
  // statement's session drew last from the field's sequence (30012 when it
  // drew none).
  const TKivVariant& EvaluateLastAutoinc();

  std::string name_;  // the function as written, for messages
  int32_t extra_;     // EXTRACT: the TKivDatePart

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// CASE (searched and simple), COALESCE and NULLIF. Only the chosen branch is
// evaluated, so a branch that would fail (a division by zero) costs nothing
// on rows that do not take it. The result keeps the type of the branch that
// produced it; GetDataType answers the common type of every branch that is
// not a NULL constant, which is what a result column is created with.
class TKivExprNodeConditional : public TKivExprNode {
 public:
  // hasElse: CASE only; the last operand is the ELSE result.
  TKivExprNodeConditional(uint8_t op, bool hasElse);
  bool HasElse() const { return hasElse_; }
  const TKivVariant& Evaluate() override;
  uint8_t GetDataType() override;
  int32_t GetDataSize() override;

 private:
  // Whether operand i is one of the values the node can answer.
  bool IsResultOperand(size_t i) const;
  // A NULL result, typed like the node's result when that type is known.
  const TKivVariant& NullResult();

  bool hasElse_;
  uint8_t nullType_ = bftUnknown;  // base type of a NULL result, once known
  bool nullTypeKnown_ = false;

 protected:
  std::unique_ptr<TKivExprNode> CloneEmpty() const override;
};

// ---------------------------------------------------------------------------
// TKivExpression: one parsed condition or value and its settings. Owned by
// the statement, operator or cursor that uses it; used by one thread at a
// time (node values are reused scratch space).
//
// As a TKivRecordCondition it is a cursor's filter or condition: the scan
// evaluates it on each record buffer (IsTrueFor), may take the comparisons
// an index serves out of it for the time of one scan and gives them back
// (TakeScanConditions / RestoreScanConditions), and skips reading altogether
// when a comparison can never hold (CanNeverBeTrue).
// ---------------------------------------------------------------------------
class TKivExpression : public TKivRecordCondition {
 public:
  TKivExpression();
  ~TKivExpression() override;
  TKivExpression(const TKivExpression&) = delete;
  TKivExpression& operator=(const TKivExpression&) = delete;

  // --- settings (a new expression: both flags cleared, SqlNulls set) ---
  bool CaseInsensitive = false;  // comparisons and LIKE built by the parser ignore case
  bool PartialCompare = false;   // filters: a text constant ending in "*" matches a prefix
  bool SqlNulls = true;          // comparisons built by the parser use SQL NULL rules
  bool InMemory = false;         // for sub-queries
  std::string DatabaseName;      // for sub-queries
  std::string SessionName;       // for sub-queries
  TKivSQLParams& Params() { return *params_; }
  const TKivSQLParams& Params() const { return *params_; }
  // Copies the settings above, the parameter values by value.
  void CopySettingsFrom(const TKivExpression& other);

  // --- the tree ---
  TKivExprNode* Root() const { return root_.get(); }
  bool IsEmpty() const { return root_ == nullptr; }
  // Replaces the tree; the field nodes read this expression's record.
  void SetRoot(std::unique_ptr<TKivExprNode> root);
  std::unique_ptr<TKivExprNode> TakeRoot();
  TKivCursor* Cursor() const { return cursor_; }
  TKivExprOperator* AO() const { return ao_; }

  // --- key conditions of the dataset's lookups; all comparisons clear
  // SqlNulls (a NULL key value matches a NULL field) and the result is bound
  // to the cursor. Each replaces the tree by an AND of comparisons. ---
  // field[i] = values[i] for every value (fieldNames may name more fields:
  // a partial key). REQUIRES: values.size() <= fieldNames.size().
  void BuildKeyCondition(TKivCursor& cursor, const std::vector<std::string>& fieldNames,
                         const std::vector<const TKivVariant*>& values);
  // field[i] >= (> when startExclusive) startValues[i] and field[i] <= (<
  // when endExclusive) endValues[i]; a list may be shorter than the names.
  void BuildRangeCondition(TKivCursor& cursor, const std::vector<std::string>& fieldNames,
                           const std::vector<const TKivVariant*>& startValues, bool startExclusive,
                           const std::vector<const TKivVariant*>& endValues, bool endExclusive);
  // fieldNames separated by ';'; one value per name, else 30112. Text
  // comparisons ignore case and match a prefix as asked.
  void BuildLocateCondition(TKivCursor& cursor, std::string_view fieldNames,
                            const std::vector<const TKivVariant*>& values, bool caseInsensitive,
                            bool partialKey);

  // --- evaluation ---
  // The root's value for the current row; a NULL result becomes LOGICAL
  // false unless keepNull. REQUIRES: a root.
  const TKivVariant& EvaluateValue(bool keepNull);
  // EvaluateValue as LOGICAL; without a root fails with 30110.
  bool IsTrue();

  // --- binding (each re-runs Prepare) ---
  void BindToAO(TKivExprOperator* op);
  // 30202 for no cursor; 30115 for a field the cursor does not have.
  void BindToCursor(TKivCursor* cursor);
  // The record the field nodes read from now on (null: the cursor's
  // CurrentBuffer). REQUIRES: the buffer is laid out by the cursor's table.
  void SetRecordBuffer(const uint8_t* buffer);

  void CollectParams(std::vector<TKivExprNodeConst*>& params);
  bool HasAggregate() const;
  uint8_t GetDataType();
  int32_t GetDataSize();
  // Dissolves every direct AND operand of a root AND, appending its operands
  // at the end of the root's list.
  void FlattenRootAnd();

  // --- splitting ---
  // Hands the condition to an operator tree: the parts each operator can
  // evaluate become (part of) its condition, the rest stays here.
  void AssignToOperator(TKivExprOperator& op, bool thisLevelOnly);
  // Moves the parts that read only the table operator's table into a new
  // expression bound to the operator's cursor; none when nothing moves.
  std::unique_ptr<TKivExpression> ExtractForTable(TKivExprOperator& table);
  // Moves the equalities between a field of each operator out of the
  // condition and reports their field pairs; a field both operators know
  // fails with 10404 (left operand) or 10405 (right operand).
  std::vector<TKivJoinFieldPair> ExtractJoinConditions(TKivExprOperator& left,
                                                       TKivExprOperator& right);

  // --- TKivRecordCondition ---
  bool IsTrueFor(const uint8_t* recordBuffer) override;
  bool IsConstantTrue() const override;
  bool CanNeverBeTrue() const override;
  void TakeScanConditions(const TKivIndexDefs& indexes, const TKivFieldDefs& fields,
                          TKivScanSearchConditionArray& out) override;
  void RestoreScanConditions() override;
  // From the comparisons of a field with a constant that the root (or the
  // root AND) holds, where the constant converts into the field's type
  // without change and NULL fails the comparison.
  void AddFieldBounds(const TKivFieldDefs& fields, TKivFieldBounds& out) override;

 private:
  // Moves the parts, in order, into op's condition, joined with what is
  // there already; the combined tree is bound once, whatever the count.
  void MergeIntoOperator(TKivExprOperator& op, std::vector<std::unique_ptr<TKivExprNode>> parts);
  // Builds the AND of the given comparisons as the new tree.
  void BuildComparisons(TKivCursor& cursor, std::vector<std::unique_ptr<TKivExprNode>> parts);

  std::unique_ptr<TKivExprNode> root_;
  std::unique_ptr<TKivSQLParams> params_;
  TKivCursor* cursor_ = nullptr;    // not owned
  TKivExprOperator* ao_ = nullptr;  // not owned
  // The record field nodes bound to the cursor read (null: the cursor's
  // CurrentBuffer); their slot points at this member.
  const uint8_t* record_ = nullptr;
  TKivVariant falseValue_;  // LOGICAL false, for NULL results

  // Comparisons an index serves during one scan, with where they stood.
  struct TTakenComparison {
    std::unique_ptr<TKivExprNode> Node;
    size_t Position = 0;  // index in the root AND before the scan, taken in increasing order
    bool WasRoot = false;
  };
  std::vector<TTakenComparison> taken_;
};
