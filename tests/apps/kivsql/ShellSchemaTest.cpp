#include "ShellSchema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A table with every kind of index the definition spells out: primary,
// unique and case-insensitive, descending over two columns; a field whose
// name is a reserved word and one that is required.
TEST(ShellSchema, TableWithIndexes) {
  TKivTable table;
  table.SetDatabaseName("MEMORY");
  table.SetInMemory(true);
  table.SetTableName("PONTOK");
  TKivDataFieldDefs& fields = table.FieldDefs();
  fields.Add("ID", ftAutoInc);
  fields.Add("NEV", ftString, 20, true);
  fields.Add("ORDER", ftInteger);
  fields.Add("Y", ftFloat);
  TKivDataIndexDefs& indexes = table.IndexDefs();
  indexes.Add("PK", "ID").Primary = true;
  TKivDataIndexDef& byName = indexes.Add("BY_NEV", "NEV");
  byName.Unique = true;
  byName.CaseInsensitive = true;
  indexes.Add("BY_Y", "Y;NEV").DescFields = "Y";
  table.CreateFromDefinitions();

  const std::vector<std::string> names = MemoryTableNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "PONTOK"), names.end());

  TKivTable reader;
  reader.SetDatabaseName("MEMORY");
  reader.SetInMemory(true);
  reader.SetTableName("PONTOK");
  EXPECT_EQ(TableDefinition(reader),
            "CREATE TABLE PONTOK (\n"
            "  ID AUTOINC,\n"
            "  NEV VARCHAR(20) NOT NULL,\n"
            "  \"ORDER\" INTEGER,\n"
            "  Y DOUBLE,\n"
            "  CONSTRAINT PK PRIMARY KEY (ID)\n"
            ");\n"
            "CREATE UNIQUE INDEX BY_NEV ON PONTOK (NEV NOCASE);\n"
            "CREATE INDEX BY_Y ON PONTOK (Y DESC, NEV);\n");
  reader.DeleteTable();
}

}  // namespace
