// Dataset core: record editing, field values, and the operations the
// engine's own commands use (field values by number, scan conditions,
// delete-all, projection, read locks).
#include <cstring>
#include <string>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "dataset/KivDataSet.h"
#include "eval/KivExpressions.h"
#include "storage/KivLocalEngine.h"

namespace {

constexpr uint8_t kStatusInserted = 3;  // status byte of a record not yet posted

// The message of a failed post or delete: the cursor's own text, or the
// operation's prefix with the result code when the cursor gave none.
std::string CursorFailureText(const TKivLocalCursor& cursor, std::string_view prefix) {
  if (!cursor.LastErrorText.empty()) return cursor.LastErrorText;
  return std::string(prefix) + "result code " + std::to_string(cursor.LastResultCode);
}

}  // namespace

void TKivDataSet::CheckCanModify() const {
  if (readOnly_) KivDatabaseError(KivMsg::kReadOnlyDatasetModify);
}

// --- record editing -----------------------------------------------------------------------

void TKivDataSet::Insert() {
  CheckBrowseMode();
  CheckCanModify();
  const auto size = static_cast<size_t>(cursor_->RecordBufferSize());
  std::memcpy(saved_.data(), active_.data(), size);
  savedHasCurrent_ = hasCurrent_;
  savedBof_ = bof_;
  savedEof_ = eof_;
  uint8_t* record = active_.data();
  try {
    cursor_->BeginInsert();
    std::memset(record, 0, size);
    cursor_->InitRecord(record, true);  // NULLs, defaults, the next auto-increment values
  } catch (...) {
    std::memcpy(record, saved_.data(), size);
    throw;
  }
  // No record ID yet: all bits one.
  std::memset(record + cursor_->BookmarkOffset(), 0xFF, kRecordIDSize);
  record[cursor_->BookmarkOffset() + kRecordIDSize] = kStatusInserted;
  cursor_->CurrentBuffer = record;
  state_ = dsInsert;
  modified_ = false;
  hasCurrent_ = true;
}

void TKivDataSet::Append() {
  // An in-memory table stores a new record after all others whatever the
  // position, so appending is inserting.
  Insert();
}

void TKivDataSet::Edit() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (!hasCurrent_) {
    Insert();
    return;
  }
  CheckCanModify();
  std::memcpy(before_.data(), active_.data(), static_cast<size_t>(cursor_->RecordBufferSize()));
  cursor_->CurrentBuffer = active_.data();
  cursor_->OldBuffer = before_.data();
  cursor_->BeginEdit();
  if (cursor_->LastResultCode == crcEditRefused)
    KivDatabaseError(KivMsg::kCannotUpdateTemporaryRecord);
  if (cursor_->LastResultCode != crcSuccess)
    KivDatabaseError(CursorFailureText(*cursor_, KivMsg::kErrorUpdatingRecord));
  state_ = dsEdit;
  modified_ = false;
}

void TKivDataSet::Post() {
  if (!Active()) KivRaise(10029, KivMsg::kDatasetNotOpened);
  if (state_ != dsEdit && state_ != dsInsert)
    KivRaise(10030, KivMsg::kDatasetNotInInsertOrEditMode);
  if (readOnly_) KivRaise(10032, KivMsg::kDatasetReadOnly);
  RequireCursor(10048);
  const bool isInsert = state_ == dsInsert;
  const std::string_view prefix =
      isInsert ? KivMsg::kErrorInsertingRecord : KivMsg::kErrorUpdatingRecord;
  cursor_->CurrentBuffer = active_.data();
  cursor_->OldBuffer = isInsert ? nullptr : before_.data();
  try {
    cursor_->PostRecord(isInsert);
  } catch (const std::exception& e) {
    KivDatabaseError(std::string(prefix) + KivCauseText(e));
  }
  if (cursor_->LastResultCode != crcSuccess) KivDatabaseError(CursorFailureText(*cursor_, prefix));
  cursor_->OldBuffer = nullptr;
  state_ = dsBrowse;
  modified_ = false;
  // The cursor's buffer holds what was posted; the next fetch of the
  // current record takes it as it is.
  currentRecordPreloaded_ = true;
  if (GetRecord(fetch_.data(), nmCurrent, false, false) == grOK) TakeFetched();
  hasCurrent_ = true;
  bof_ = eof_ = false;
}

void TKivDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  RequireCursor(10066);
  const bool wasInsert = state_ == dsInsert;
  cursor_->CurrentBuffer = active_.data();
  // A temporary table refuses to cancel (its rows are append-only), which
  // leaves nothing to undo here either: the result code is not consulted.
  cursor_->CancelEdit(wasInsert);
  const auto size = static_cast<size_t>(cursor_->RecordBufferSize());
  if (wasInsert) {
    std::memcpy(active_.data(), saved_.data(), size);
    hasCurrent_ = savedHasCurrent_;
    bof_ = savedBof_;
    eof_ = savedEof_;
  } else {
    std::memcpy(active_.data(), before_.data(), size);
  }
  cursor_->OldBuffer = nullptr;
  state_ = dsBrowse;
  modified_ = false;
}

void TKivDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (!hasCurrent_) KivDatabaseError(KivMsg::kEmptyDatasetOperation);
  if (state_ == dsEdit) Cancel();
  CheckCanModify();
  cursor_->CurrentBuffer = active_.data();
  cursor_->DeleteRecord();
  if (cursor_->LastResultCode == crcDeleteRefused)
    KivDatabaseError(KivMsg::kCannotDeleteTemporaryRecord);
  if (cursor_->LastResultCode != crcSuccess)
    KivDatabaseError(std::string(KivMsg::kErrorDeletingRecord) + CursorFailureText(*cursor_, ""));
  // The cursor stands on the record after the deleted one (the one before
  // when it was the last).
  if (GetRecord(fetch_.data(), nmCurrent, false, false) == grOK) {
    TakeFetched();
    bof_ = eof_ = false;
  } else if (FetchFirstUnchecked()) {
    bof_ = true;
    eof_ = false;
  } else {
    SetEmpty();
  }
}

// --- field values ---------------------------------------------------------------------------

uint8_t* TKivDataSet::FieldDataBuffer() const {
  switch (state_) {
    case dsBrowse:
      return hasCurrent_ ? active_.data() : nullptr;
    case dsEdit:
    case dsInsert:
      return active_.data();
    case dsInactive:
      break;
  }
  return nullptr;
}

bool TKivDataSet::ReadFieldVariant(int32_t fieldIndex, TKivVariant& value) const {
  uint8_t* buffer = FieldDataBuffer();
  if (buffer == nullptr || cursor_ == nullptr) {
    const bool known = fieldIndex >= 0 && fieldIndex < engineFieldDefs_->Count();
    value.Clear(known ? engineFieldDefs_->GetFieldDef(fieldIndex)->DataType()
                      : static_cast<uint8_t>(bftUnknown));
    return false;
  }
  uint8_t* restore = cursor_->CurrentBuffer;
  cursor_->CurrentBuffer = buffer;
  try {
    cursor_->GetFieldValue(value, fieldIndex, true);
  } catch (...) {
    cursor_->CurrentBuffer = restore;
    throw;
  }
  cursor_->CurrentBuffer = restore;
  return !value.IsNull();
}

bool TKivDataSet::FieldIsNull(int32_t fieldIndex) const {
  const uint8_t* buffer = FieldDataBuffer();
  if (buffer == nullptr || cursor_ == nullptr) return true;
  return IsNullFlagSet(cursor_->FieldDefs().GetFieldDef(fieldIndex)->BaseFieldNo, buffer);
}

void TKivDataSet::WriteFieldVariant(int32_t fieldIndex, const TKivVariant& value,
                                    int32_t nilNative) {
  if (state_ != dsEdit && state_ != dsInsert)
    KivRaise(10007, KivMsg::kDatasetNotInEditOrInsertMode);
  RequireCursor(nilNative);
  cursor_->SetFieldValue(value, fieldIndex, active_.data(), true);
  modified_ = true;
}

void TKivDataSet::ReadFieldValue(TKivVariant& value, int32_t fieldIndex) {
  RequireCursor(10315);
  ReadFieldVariant(fieldIndex, value);
}

void TKivDataSet::WriteFieldValue(const TKivVariant& value, int32_t fieldIndex) {
  RequireCursor(10316);
  WriteFieldVariant(fieldIndex, value, 10316);
}

// --- engine operations ----------------------------------------------------------------------

void TKivDataSet::SetScanExpression(std::unique_ptr<TKivExpression> expression) {
  RequireCursor(10300);
  cursor_->SetConditionExpression(std::move(expression));
}

TKivRecordID TKivDataSet::CurrentRecordId() const {
  RequireCursor(11352);
  return cursor_->RecordID();
}

void TKivDataSet::DeleteAllRecords() {
  if (!Active()) KivRaise(11304, KivMsg::kDatasetNotOpened);
  if (readOnly_) KivRaise(11305, KivMsg::kDatasetReadOnly);
  RequireCursor(11306);
  First();
  cursor_->DeleteAllRecords();
  if (FetchFirstUnchecked()) {
    bof_ = true;
    eof_ = false;
  } else {
    SetEmpty();
  }
}

void TKivDataSet::ProjectFields(const std::vector<std::string>& names,
                                const std::vector<std::string>& newNames) {
  RequireCursor(10320);
  MakeFields();
  if (names.size() == newNames.size() && fields_.size() == names.size()) {
    bool same = true;
    for (size_t i = 0; i < names.size() && same; ++i)
      same = fields_[i]->FieldName() == (newNames[i].empty() ? names[i] : newNames[i]);
    if (same) return;
  }
  cursor_->SetProjection(names, newNames);
  // Held across the reopen so that a database without KeepConnection is not
  // let go of (and the cursor's engine session with it) in between.
  TConnectionHold hold(*this, cfExecution);
  struct TKeepCursor {
    bool& flag;
    ~TKeepCursor() { flag = false; }
  } keep{keepCursorOnClose_};
  keepCursorOnClose_ = true;
  Close();
  keepCursorOnClose_ = false;
  definitionsReady_ = true;
  Open();
}

void TKivDataSet::LockForReading() {
  CheckActive();
  cursor_->BeginTableRead();
}

void TKivDataSet::UnlockReading() {
  CheckActive();
  cursor_->EndTableRead();
}
