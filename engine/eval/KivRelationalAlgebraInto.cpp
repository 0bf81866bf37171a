// SELECT ... INTO: the root's result copied into a new table.
#include <memory>
#include <string>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebra.h"
#include "storage/KivLocalEngine.h"

namespace {
// Raised when the INTO target table already exists.
constexpr int32_t kErrIntoTableExists = 31244;
}  // namespace

// Only records the target; WriteIntoTable uses it.
void TKivAO::SetIntoTable(std::string_view databaseName, std::string_view tableName,
                          bool inMemory) {
  intoDatabaseName_ = std::string(databaseName);
  intoTableName_ = std::string(tableName);
  intoInMemory_ = inMemory;
}

// Refuses an existing table. It then creates one with each result field's name, type, size and
// blob settings, and no indexes or constraints. Every result row is copied field by field in
// order, counted in intoRows_.
void TKivAO::WriteIntoTable() {
  std::unique_ptr<TKivRowSet> target = KivNewTableRowSet();
  target->SetDatabaseName(intoDatabaseName_);
  target->SetSessionName(resultSessionName_);
  target->SetTableName(intoTableName_);
  if (intoInMemory_) target->SetInMemory(true);
  if (target->Exists())
    KivRaiseFmt(kErrIntoTableExists, KivMsg::kTableAlreadyExists, {intoTableName_});

  // The presented fields of the result, as the statement names them.
  TKivRowSet& from = *result_;
  const TKivFieldDefs& shown = from.Cursor()->FieldDefs();
  TKivFieldDefs fields;
  for (int32_t f = 0; f < shown.Count(); ++f) {
    const TKivFieldDef& source = *shown.GetFieldDef(f);
    TKivFieldDef& def = fields.AddFieldDef(source.Name, source.FieldType(), source.Size());
    def.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
    def.BlobCompressionMode = source.BlobCompressionMode;
    def.BlobBlockSize = source.BlobBlockSize;
  }
  TKivIndexDefs noIndexes;
  TKivConstraintDefs noConstraints;
  target->CreateTable(fields, noIndexes, noConstraints);
  target->Open();
  TKivVariant value;
  intoRows_ = 0;
  for (from.First(); !from.Eof(); from.Next()) {
    target->Append();
    for (int32_t f = 0; f < fields.Count(); ++f) {
      from.ReadFieldValue(value, f);
      target->WriteFieldValue(value, f);
      value.SetNull();
    }
    target->Post();
    ++intoRows_;
  }
  target->Close();
  // The result is left rewound to its first row.
  from.First();
}
