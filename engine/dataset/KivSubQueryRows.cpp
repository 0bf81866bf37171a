// Derived tables: the sub-query runs through a query component and its
// rows are copied into a temporary table that the table operator then reads
// like any other (filters, projection, sort index).
#include <memory>
#include <utility>

#include "dataset/KivPlatformVariant.h"
#include "dataset/KivQuery.h"
#include "dataset/KivRowSets.h"
#include "eval/KivSubQueryRows.h"
#include "storage/KivLocalEngine.h"
#include "value/KivSQLParams.h"
#include "value/KivVariant.h"

namespace {

std::unique_ptr<TKivRowSet> NewSubQueryRows(const TKivSubQuerySource& source) {
  TKivQuery query;
  query.SetSessionName(source.SessionName);
  if (!source.DatabaseName.empty()) query.SetDatabaseName(source.DatabaseName);
  query.SetInMemory(source.InMemory);
  query.SQL().Add(source.Text);
  if (source.Params != nullptr) {
    // The outer statement's parameter values, each in its own type.
    for (int i = 0; i < source.Params->Count(); ++i) {
      const TKivSQLParam& value = source.Params->Items(i);
      TKivQueryParam* param = query.Params().FindParam(value.Name());
      if (param == nullptr) param = &query.Params().Add(value.Name());
      param->DataType = ftUnknown;
      param->Value = ToPlatformVariant(value);
      param->Bound = true;
    }
  }
  query.Open();
  // The presented fields are the first fields of the query's result table
  // (columns kept only for its sort follow them).
  const TKivLocalCursor& cursor = *query.Cursor();
  const TKivFieldDefs& defs = cursor.TableFieldDefs();
  TKivFieldDefs fields;
  TKivIndexDefs noIndexes;
  const int32_t count = query.FieldCount();
  for (int32_t f = 0; f < count; ++f) {
    const TKivFieldDef& from = *defs.GetFieldDef(f);
    TKivFieldDef& def = fields.AddFieldDef(from.Name, from.FieldType(), from.Size());
    def.BlobCompressionAlgorithm = from.BlobCompressionAlgorithm;
    def.BlobCompressionMode = from.BlobCompressionMode;
    def.BlobBlockSize = from.BlobBlockSize;
  }
  std::unique_ptr<TKivRowSet> rows = KivNewResultRowSet(source.SessionName, fields, noIndexes);
  TKivVariant value;
  for (query.First(); !query.Eof(); query.Next()) {
    rows->Append();
    for (int32_t f = 0; f < count; ++f) {
      query.Cursor()->GetFieldValue(value, f, false);
      rows->WriteFieldValue(value, f);
    }
    rows->Post();
  }
  query.Close();
  rows->First();
  return rows;
}

}  // namespace

void KivRegisterSubQueryRows() {
  KivRegisterSubQueryRowSet(&NewSubQueryRows);
}
