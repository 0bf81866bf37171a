// Query component: the SQL list and its change handling, parameters,
// preparing and releasing the statement, running it with and without a
// result set.
#include "dataset/KivQuery.h"

#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "dataset/KivFields.h"
#include "dataset/KivRowSets.h"
#include "dataset/KivSession.h"
#include "platform/KivText.h"
#include "sql/KivLexer.h"
#include "sql/KivSQLProcessor.h"
#include "sql/KivSQLStatementCache.h"
#include "storage/KivLocalEngine.h"

// --- parameters -----------------------------------------------------------------------------

void TKivQueryParam::SetAsString(std::string_view text) {
  SetValue(ftString, TKivPlatformVariant(std::string(text)));
}

void TKivQueryParam::SetAsInteger(int32_t value) {
  SetValue(ftInteger, TKivPlatformVariant(value));
}

void TKivQueryParam::SetAsLargeInt(int64_t value) {
  SetValue(ftLargeint, TKivPlatformVariant(value));
}

void TKivQueryParam::SetAsFloat(double value) {
  SetValue(ftFloat, TKivPlatformVariant(value));
}

void TKivQueryParam::SetAsBoolean(bool value) {
  SetValue(ftBoolean, TKivPlatformVariant(value));
}

void TKivQueryParam::Clear() {
  Value = TKivPlatformVariant::Null();
  Bound = true;
}

void TKivQueryParam::SetValue(TKivPlatformFieldType dataType, TKivPlatformVariant value) {
  DataType = dataType;
  Value = std::move(value);
  Bound = true;
}

TKivQueryParam& TKivQueryParams::Add(std::string_view name) {
  TKivQueryParam& param = items_.emplace_back();
  param.Name = std::string(name);
  return param;
}

TKivQueryParam* TKivQueryParams::FindParam(std::string_view name) {
  for (TKivQueryParam& param : items_)
    if (KivPlatform::AnsiSameText(param.Name, name)) return &param;
  return nullptr;
}

TKivQueryParam& TKivQueryParams::ParamByName(std::string_view name) {
  TKivQueryParam* param = FindParam(name);
  if (param == nullptr) KivDatabaseErrorFmt(KivMsg::kQueryParamNotFound, {name});
  return *param;
}

// --- the SQL list ---------------------------------------------------------------------------

void TKivQuerySQL::Clear() {
  if (lines_.empty()) return;
  query_.ReleaseBeforeChange();
  lines_.clear();
  query_.SqlChanged();
}

void TKivQuerySQL::Add(std::string_view line) {
  query_.ReleaseBeforeChange();
  lines_.emplace_back(line);
  query_.SqlChanged();
}

void TKivQuerySQL::Assign(const std::vector<std::string>& lines) {
  if (lines == lines_) return;
  query_.ReleaseBeforeChange();
  lines_ = lines;
  query_.SqlChanged();
}

void TKivQuerySQL::SetText(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  query_.ReleaseBeforeChange();
  lines_ = std::move(lines);
  query_.SqlChanged();
}

std::string TKivQuerySQL::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// --- life -----------------------------------------------------------------------------------

TKivQuery::TKivQuery(TKivComponent* owner) : TKivDataSet(owner), sql_(*this) {}

TKivQuery::~TKivQuery() {
  // The result cursor belongs to the processor: close while both exist.
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor has no one to report to; the statement goes regardless.
  }
  processor_.reset();
}

void TKivQuery::SetRequestLive(bool on) {
  CheckInactive();
  requestLive_ = on;
}

// --- change handling ------------------------------------------------------------------------

void TKivQuery::ReleaseBeforeChange() {
  // The rewrite replaces the list from inside the change handling, which
  // has let go of everything already.
  if (!rewriting_) ReleaseConnection();
}

void TKivQuery::SqlChanged() {
  if (rewriting_) return;
  ReleaseConnection();
  std::string text = sql_.Text();
  if (text.find('?') != std::string::npos) {
    std::string rewritten;
    try {
      rewritten = RewriteQuestionMarks(text);
    } catch (const EKivException&) {
      // A text the lexer refuses keeps its placeholders; running it reports
      // the failure at its position.
      rewritten = text;
    }
    if (rewritten != text) {
      rewriting_ = true;
      struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
      } reset{rewriting_};
      sql_.SetText(rewritten);
      text = sql_.Text();
    }
  }
  if (ParamCheck) RebuildParams(text);
}

void TKivQuery::RebuildParams(const std::string& text) {
  std::vector<std::string> names;
  // The lexer knows where quoted texts and comments are, so a colon inside
  // them names nothing. A text it refuses yields the names before the
  // refusal; running the text reports the failure. Only a colon begins a
  // parameter name, so a text without one names none and is not read here
  // (a statement's text would otherwise be read twice before it runs).
  try {
    TKivLexer lexer(text.find(':') != std::string::npos ? text : std::string(), nullptr);
    while (!lexer.EndOfText()) {
      if (!lexer.NextStatement()) continue;
      for (int i = 0; i < lexer.TokenCount(); ++i) {
        const TToken& token = lexer.TokenAt(i);
        if (token.TokenType != tktParameter) continue;
        bool known = false;
        for (const std::string& name : names)
          known = known || KivPlatform::AnsiSameText(name, token.Text);
        if (!known) names.push_back(token.Text);
      }
    }
  } catch (const EKivException&) {
  }
  TKivQueryParams fresh;
  for (const std::string& name : names) {
    TKivQueryParam& param = fresh.Add(name);
    if (const TKivQueryParam* old = params_.FindParam(name)) {
      param.DataType = old->DataType;
      param.Value = old->Value;
      param.Bound = old->Bound;
    }
  }
  params_ = std::move(fresh);
}

// --- deleting through a live result ---------------------------------------------------------

void TKivQuery::TSqlOwner::DeleteRows(TKivRowSet& rows, int32_t& deleted) {
  constexpr int32_t kErrNoRows = 11306;
  constexpr int32_t kErrLockTable = 10679;
  constexpr int32_t kErrUnlockTable = 10680;
  TKivDataSet* dataSet = KivDataSetOf(&rows);
  if (dataSet == nullptr) KivRaise(kErrNoRows, KivMsg::kNilPointer);
  TKivDatabase* database = dataSet->Database();
  if (database == nullptr || (!database->BeforeDeleteRecord && !database->AfterDeleteRecord)) {
    deleted = dataSet->RecordCount();
    dataSet->DeleteAllRecords();
    return;
  }
  // Row by row, so that the database reports each deletion.
  TKivLocalCursor* cursor = dataSet->Cursor();
  if (cursor == nullptr) KivRaise(kErrNoRows, KivMsg::kNilPointer);
  // Each deletion is reported as it happens, so one that fails leaves those
  // reported before it deleted: no statement undo notes are taken here.
  cursor->StatementUndo = nullptr;
  deleted = 0;
  cursor->LockTable(tlmIntentReadWrite, kErrLockTable);
  try {
    dataSet->First();
    while (!dataSet->Eof()) {
      if (database->BeforeDeleteRecord) database->BeforeDeleteRecord(query_);
      dataSet->Delete();
      ++deleted;
      if (database->AfterDeleteRecord) database->AfterDeleteRecord(query_);
    }
  } catch (...) {
    try {
      cursor->UnlockTable(tlmIntentReadWrite, kErrUnlockTable);
    } catch (const std::exception&) {
      // The deletion's own failure is the one to report.
    }
    throw;
  }
  cursor->UnlockTable(tlmIntentReadWrite, kErrUnlockTable);
}

// --- preparing ------------------------------------------------------------------------------

void TKivQuery::PrepareStatement() {
  if (Cursor() != nullptr) KivRaise(30141, KivMsg::kOpenDatasetOperation);
  if (processor_ != nullptr) return;
  rowsAffected_ = -1;
  rowsPending_ = true;
  const std::string text = sql_.Text();
  if (text.size() < 2) KivRaise(30142, KivMsg::kNoSqlStatement);
  auto processor = std::make_unique<TKivLocalSQLProcessor>(sqlOwner_);
  processor->SetStatementCache(&StatementCache());
  processor->RequestLive = requestLive_;
  processor->InMemory = InMemory();
  processor->SetSQL(text);
  processor_ = std::move(processor);
}

void TKivQuery::ReleaseStatement() {
  if (processor_ == nullptr) return;
  // The result cursor goes with the processor's commands: the dataset lets
  // go of it first (closing may itself release the statement; by then the
  // dataset has forgotten the cursor, so this does not run twice).
  if (Cursor() != nullptr) Close();
  if (processor_ == nullptr) return;
  if (rowsPending_) rowsAffected_ = static_cast<int32_t>(processor_->RowsAffected());
  rowsPending_ = false;
  processor_.reset();
}

TKivSQLStatementCache& TKivQuery::StatementCache() {
  if (statementCache_ == nullptr) statementCache_ = std::make_unique<TKivSQLStatementCache>();
  return *statementCache_;
}

int32_t TKivQuery::RowsAffected() const {
  if (processor_ != nullptr) return static_cast<int32_t>(processor_->RowsAffected());
  return rowsAffected_;
}

// --- connection -----------------------------------------------------------------------------

void TKivQuery::ReleaseConnection() {
  Close();
  ReleaseStatement();
  ClearConnectionFlag(cfPrepared);
}

void TKivQuery::ClearConnectionFlag(TKivConnectionFlag flag) {
  const auto bit = static_cast<uint8_t>(1u << flag);
  if ((ConnectionFlags() & bit) == 0) return;
  if ((ConnectionFlags() & ~bit) == 0) ReleaseStatement();
  SetConnectionFlag(flag, false);
}

TKivDataSet::TCursorGrant TKivQuery::AcquireCursor() {
  TCursorGrant grant;
  grant.Borrowed = RunStatement(true);
  // A projected result carries its field definitions as the statement set
  // them; reading them afresh from the table would undo the projection.
  definitionsReady_ = grant.Borrowed != nullptr && grant.Borrowed->ProjectionFixed;
  return grant;
}

void TKivQuery::ReleaseCursor() {
  TKivDataSet::ReleaseCursor();
  if (params_.Empty()) ReleaseStatement();
}

// --- running --------------------------------------------------------------------------------

void TKivQuery::FillProcessorParams(TKivSQLParams& target) {
  target.Clear();
  for (int32_t i = 0; i < params_.Count(); ++i) {
    const TKivQueryParam& param = params_[i];
    TKivSQLParam& out = target.Add();
    out.SetName(param.Name);
    if (param.DataType == ftUnknown) {
      if (!param.IsNull()) {
        out.Clear(bftUnknown);
        FromPlatformVariant(out, param.Value);  // the value's own type
      } else {
        // A parameter never given a value stays without type (statements
        // report it as undefined); a NULL given on purpose is a NULL like
        // the one SQL text writes.
        out.Clear(param.Bound ? static_cast<uint8_t>(bftSignedInt32)
                              : static_cast<uint8_t>(bftUnknown));
      }
      continue;
    }
    const bool largeObject = param.DataType == ftBlob || param.DataType == ftMemo ||
                             param.DataType == ftGraphic || param.DataType == ftFmtMemo ||
                             param.DataType == ftTypedBinary;
    const uint8_t baseType =
        largeObject
            ? static_cast<uint8_t>(bftBlob)
            : static_cast<uint8_t>(AdvancedToBaseType(PlatformToAdvancedType(param.DataType)));
    out.Clear(baseType);
    if (param.IsNull()) continue;
    if (largeObject) {
      // Large objects travel as their bytes.
      if (param.Value.Kind() == pvkString) {
        const std::string& bytes = param.Value.Get<std::string>();
        out.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
      } else if (param.Value.Kind() == pvkByteArray) {
        const std::vector<uint8_t>& bytes = param.Value.Get<std::vector<uint8_t>>();
        out.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
      } else {
        FromPlatformVariant(out, param.Value);
      }
      continue;
    }
    FromPlatformVariant(out, param.Value);
  }
}

void TKivQuery::TakeMasterValues() {
  if (dataSource_ == nullptr || !dataSource_->Active()) return;
  for (int32_t i = 0; i < params_.Count(); ++i) {
    TKivQueryParam& param = params_[i];
    if (param.Bound) continue;
    const TKivField* field = dataSource_->FindField(param.Name);
    if (field == nullptr) continue;
    param.DataType = field->DataType();
    param.Value = field->IsNull() ? TKivPlatformVariant::Null() : field->Value();
  }
}

TKivLocalCursor* TKivQuery::RunStatement(bool wantResult) {
  if (sql_.Empty()) KivRaise(20034, KivMsg::kNoSqlStatement);
  if (TKivDatabase* database = Database()) {
    if (database->BeforeExecuteSQL && !database->BeforeExecuteSQL(*this))
      KivDatabaseError(KivMsg::kExecuteSqlBlocked);
  }
  {
    struct TReset {
      bool& flag;
      ~TReset() { flag = false; }
    } reset{runWithoutResult_};
    runWithoutResult_ = !wantResult;
    PrepareStatement();
  }
  TakeMasterValues();
  if (!params_.Empty()) FillProcessorParams(processor_->Params());

  TKivLocalCursor* cursor = nullptr;
  if (wantResult) {
    cursor = processor_->Execute();
    SetReadOnly(processor_->ResultReadOnly);
  } else {
    processor_->Execute();
  }
  if (TKivDatabase* database = Database()) {
    if (database->AfterExecuteSQL) database->AfterExecuteSQL(*this);
  }
  rowsPending_ = cursor == nullptr;
  return cursor;
}

void TKivQuery::ExecuteStatement() {
  if (Active()) KivDatabaseError(KivMsg::kOpenDatasetOperation);
  SetConnectionFlag(cfExecution, true);
  try {
    RunStatement(false);
  } catch (...) {
    try {
      ClearConnectionFlag(cfExecution);
    } catch (const std::exception&) {
      // The run's own failure is the one to report.
    }
    throw;
  }
  ClearConnectionFlag(cfExecution);
}
