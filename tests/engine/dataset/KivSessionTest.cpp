/*
 * Tests the session layer: the singleton session list with its default session, name lookup that
 * ignores case, the naming and activation rules of sessions, and the database components a session
 * owns. A dataset opened under a session name acquires a database from that session and creates a
 * temporary one when none exists. Reference counts track the datasets that hold a database, and
 * stopping the session, disconnecting or destroying the component closes those datasets. Memory
 * names in any case share one temporary database, which stays connected after its last dataset
 * closes unless KeepConnections is off.
 */
#include "dataset/KivSession.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/dataset/KivDataSetTestSupport.h"
#include "platform/KivText.h"
#include "storage/KivLocalEngine.h"

using namespace kivds;

namespace {

// Returns the default session held by the singleton session list, which every test here shares.
TKivSession& DefaultSession() {
  return TKivSessionList::Instance().DefaultSession();
}

// --- session list and sessions ------------------------------------------------------------

TEST(SessionList, DefaultSessionAndLookupByName) {
  TKivSessionList& list = TKivSessionList::Instance();
  TKivSession& def = list.DefaultSession();
  EXPECT_TRUE(def.IsDefault());
  EXPECT_EQ(def.SessionName(), "Default");
  // Both an empty name and any casing of Default resolve to the default session.
  EXPECT_EQ(list.LookupSession(""), &def);
  EXPECT_EQ(list.LookupSession("dEfAuLt"), &def);

  // Naming a session makes it findable through the list, whatever case the lookup uses.
  TKivSession named;
  named.SetSessionName("Terepi");
  EXPECT_FALSE(named.IsDefault());
  EXPECT_EQ(list.LookupSession("TEREPI"), &named);
  EXPECT_EQ(&list.SessionByName("terepi"), &named);

  std::string message;
  // An unknown name raises native error 20002, and the message quotes the name.
  EXPECT_EQ(KivNativeErrorOf([&] { list.SessionByName("Nincs"); }, &message), 20002);
  EXPECT_NE(message.find("Invalid session name 'Nincs'"), std::string::npos) << message;
}

TEST(Session, NamingRules) {
  TKivSession first;
  first.SetSessionName("Dup");

  TKivSession unnamed;
  // A session without a name cannot start, and the failed start leaves it inactive.
  EXPECT_EQ(PlainErrorOf([&] { unnamed.SetActive(true); }), "Session name missing");
  EXPECT_FALSE(unnamed.Active());

  TKivSession second;
  // Names are unique regardless of case: DUP collides with Dup, and the rejected name is not kept.
  EXPECT_EQ(PlainErrorOf([&] { second.SetSessionName("DUP"); }), "Duplicate session name 'DUP'");
  EXPECT_EQ(second.SessionName(), "");

  // Automatic names count up past the names in use.
  TKivSession autoA;
  // Both components are named Comp. The session name is the component name plus an underscore and
  // a counter, giving Comp_1 and then Comp_2.
  autoA.SetName("Comp");
  autoA.SetAutoSessionName(true);
  TKivSession autoB;
  autoB.SetName("Comp");
  autoB.SetAutoSessionName(true);
  EXPECT_EQ(autoA.SessionName(), "Comp_1");
  EXPECT_EQ(autoB.SessionName(), "Comp_2");
  // While automatic naming is on, an explicit session name is refused.
  EXPECT_EQ(PlainErrorOf([&] { autoA.SetSessionName("Kezi"); }),
            "Cannot modify SessionName while AutoSessionName is enabled");

  first.SetActive(true);
  // A session can be renamed only while it is inactive.
  EXPECT_EQ(PlainErrorOf([&] { first.SetSessionName("Other"); }),
            "Cannot perform this operation on an active session");
  first.SetActive(false);
  first.SetSessionName("Other");
  EXPECT_EQ(first.SessionName(), "Other");
}

TEST(Session, StartingFiresOnStartupAndStartsTheDefaultSession) {
  TKivSession session;
  session.SetSessionName("Indulo");
  int startups = 0;
  session.OnStartup = [&](TKivSession& s) {
    EXPECT_EQ(&s, &session);
    ++startups;
  };
  // Starting a named session also activates the default session and calls OnStartup once, passing
  // the session itself.
  session.SetActive(true);
  EXPECT_TRUE(session.Active());
  EXPECT_TRUE(DefaultSession().Active());
  EXPECT_EQ(startups, 1);
  session.SetActive(true);  // already active: nothing happens
  EXPECT_EQ(startups, 1);
}

// A named session creates its databases on demand, frees the temporary ones
// when it stops, and closes what still uses them.
TEST(Session, StopFreesTemporaryDatabasesAndClosesTheirDatasets) {
  TScratchGcd table("STOP");
  TKivSession session;
  session.SetSessionName("Leallo");
  TKivTable gcd;
  table.Declare(gcd);
  // The session name given in another case still matches Leallo. Opening the table starts the
  // inactive session, which creates one temporary database for it.
  gcd.SetSessionName("leallo");
  gcd.Open();
  EXPECT_TRUE(session.Active());
  ASSERT_EQ(session.DatabaseCount(), 1);
  TKivDatabase& database = session.Database(0);
  EXPECT_TRUE(database.Temporary());
  EXPECT_EQ(gcd.Database(), &database);
  // RefCount counts the datasets that hold the database: here the one open table.
  EXPECT_EQ(database.RefCount(), 1);

  // Stopping the session closes the table, detaches it and frees the temporary database.
  session.SetActive(false);
  EXPECT_FALSE(gcd.Active());
  EXPECT_EQ(gcd.Database(), nullptr);
  EXPECT_EQ(session.DatabaseCount(), 0);
  // The next open starts the session again with a new database.
  gcd.Open();
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(session.DatabaseCount(), 1);
}

TEST(Session, WithoutKeepConnectionsTheLastReleaseFreesTheTemporaryDatabase) {
  TScratchGcd table("NOKEEP");
  TKivSession session;
  session.SetSessionName("Rovid");
  // The session passes KeepConnections false on to each database it creates, as the checks below
  // show.
  session.KeepConnections = false;
  TKivTable a;
  TKivTable b;
  table.Declare(a);
  table.Declare(b);
  a.SetSessionName("Rovid");
  b.SetSessionName("Rovid");
  a.Open();
  b.Open();
  ASSERT_EQ(session.DatabaseCount(), 1);
  EXPECT_FALSE(session.Database(0).KeepConnection);
  // Both tables share one database, so RefCount is 2. Closing a drops it to 1 and keeps the
  // database, and closing b drops it to 0 and frees it.
  EXPECT_EQ(session.Database(0).RefCount(), 2);
  a.Close();
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(session.Database(0).RefCount(), 1);
  b.Close();
  EXPECT_EQ(session.DatabaseCount(), 0);
  // The rows live in the table, not in the database component.
  b.Open();
  EXPECT_EQ(b.RecordCount(), 0);
}

// --- database components ----------------------------------------------------------------------

TEST(Database, NewComponentIsNamedAndBelongsToItsSession) {
  TKivDatabase database;
  // A new component is named KivDB_ followed by a decimal number no larger than 2147483646.
  EXPECT_EQ(database.DatabaseName().rfind("KivDB_", 0), 0u) << database.DatabaseName();
  // substr(6) skips the six characters of the KivDB_ prefix.
  const std::string digits = database.DatabaseName().substr(6);
  ASSERT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_LE(std::stoll(digits), 2147483646LL);
  // Without an owner, the component belongs to the default session, keeps its connection, is
  // local, and is neither exclusive nor temporary.
  EXPECT_EQ(database.Session(), &DefaultSession());
  EXPECT_TRUE(database.KeepConnection);
  EXPECT_TRUE(database.LocalDatabase);
  EXPECT_FALSE(database.Exclusive);
  EXPECT_FALSE(database.Temporary());

  TKivSession session;
  session.SetSessionName("Tulaj");
  // Passing a session as owner lists the component in that session at once.
  TKivDatabase owned(&session);
  EXPECT_EQ(owned.Session(), &session);
  ASSERT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(&session.Database(0), &owned);
}

TEST(Database, ConnectFiresEventsAndNeedsAName) {
  TKivDatabase unnamed;
  unnamed.SetDatabaseName("");
  // Connect checks for a missing name before any event fires.
  EXPECT_EQ(PlainErrorOf([&] { unnamed.Connect(); }), "Database name missing");
  EXPECT_FALSE(unnamed.Connected());

  TKivSession session;
  session.SetSessionName("Esemeny");
  TKivDatabase database(&session);
  database.SetDatabaseName("memory");
  database.SetSessionName("Esemeny");
  std::string events;
  database.BeforeConnect = [&](TKivDatabase&) { events += "B"; };
  // AfterConnect records A or a and AfterDisconnect records X or x, depending on Connected. So
  // BAbx shows the connection is up before AfterConnect and down before AfterDisconnect, and the
  // second Connect adds nothing.
  database.AfterConnect = [&](TKivDatabase& d) { events += d.Connected() ? "A" : "a"; };
  database.BeforeDisconnect = [&](TKivDatabase&) { events += "b"; };
  database.AfterDisconnect = [&](TKivDatabase& d) { events += d.Connected() ? "X" : "x"; };
  database.Connect();
  ASSERT_TRUE(database.Connected());
  // 'memory' reaches the process-wide in-memory database.
  EXPECT_EQ(database.EngineSession()->Database(), TKivDatabaseList::Instance().MemoryDatabase());
  database.Connect();  // connected already: nothing happens
  database.Disconnect();
  EXPECT_EQ(events, "BAbx");
}

TEST(Database, RenamingRules) {
  TScratchGcd table("RENAME");
  TKivSession session;
  session.SetSessionName("Atnevezo");
  TKivTable gcd;
  table.Declare(gcd);
  gcd.SetSessionName("Atnevezo");
  gcd.Open();  // the session now has a temporary "MEMORY" that gcd holds
  ASSERT_EQ(session.DatabaseCount(), 1);

  TKivDatabase mine(&session);
  mine.SetSessionName("Atnevezo");
  // Taking the name Memory is refused while the temporary database of that name is still held by
  // gcd.
  EXPECT_EQ(PlainErrorOf([&] { mine.SetDatabaseName("Memory"); }),
            "Cannot perform this operation on an open database");
  gcd.Close();
  // Nobody holds the temporary one now: it gives way and is freed.
  mine.SetDatabaseName("Memory");
  // The session still lists one database, because the temporary one was removed and mine took its
  // place.
  ASSERT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(&session.Database(0), &mine);

  // Datasets now use this component.
  gcd.Open();
  // Reopening finds mine by name and connects it.
  EXPECT_EQ(gcd.Database(), &mine);
  EXPECT_TRUE(mine.Connected());
  // A connected component cannot be renamed either.
  EXPECT_EQ(PlainErrorOf([&] { mine.SetDatabaseName("Elsewhere"); }),
            "Cannot perform this operation on an open database");
  // Disconnecting closes the datasets still attached.
  mine.Disconnect();
  EXPECT_FALSE(gcd.Active());
  // After Disconnect no dataset is attached, so RefCount and DataSetCount both drop to 0.
  EXPECT_EQ(mine.RefCount(), 0);
  EXPECT_EQ(mine.DataSetCount(), 0);
}

TEST(Database, TableExistsConnectsOnlyForTheQuestion) {
  TScratchGcd table("EXISTS");
  {
    TKivTable creator;
    table.Declare(creator);
    // Leaving the scope closes the creator, but the table itself remains for the checks that
    // follow.
    creator.Open();
  }
  TKivSession session;
  session.SetSessionName("Kerdezo");
  TKivDatabase database(&session);
  database.SetDatabaseName("MEMORY");
  database.SetSessionName("Kerdezo");
  // TableExists compares table names regardless of case and gives false for an empty or unknown
  // name. It leaves the component disconnected afterwards.
  EXPECT_TRUE(database.TableExists(table.name));
  EXPECT_TRUE(database.TableExists(KivPlatform::AnsiLowerCase(table.name)));
  EXPECT_FALSE(database.TableExists("NO_SUCH_TABLE"));
  EXPECT_FALSE(database.TableExists(""));
  EXPECT_FALSE(database.Connected());

  TKivDatabase nowhere(&session);
  nowhere.SetDatabaseName("NoSuchDatabase");
  // An unknown database gives false rather than raising.
  EXPECT_FALSE(nowhere.TableExists(table.name));
}

TEST(Database, DestroyingAComponentClosesItsDatasets) {
  TScratchGcd table("GONE");
  TKivTable gcd;
  table.Declare(gcd);
  TKivSession session;
  session.SetSessionName("Mulo");
  gcd.SetSessionName("Mulo");
  {
    TKivDatabase database(&session);
    database.SetDatabaseName("MEMORY");
    gcd.Open();
    // Leaving the scope destroys the component, which closes gcd, detaches it and clears its
    // connection flags.
    ASSERT_EQ(gcd.Database(), &database);
  }
  EXPECT_FALSE(gcd.Active());
  EXPECT_EQ(gcd.Database(), nullptr);
  EXPECT_EQ(gcd.ConnectionFlags(), 0);
}

// --- acquiring for datasets -------------------------------------------------------------------

TEST(AcquireDatabase, MemoryNamesShareOneTemporaryDatabaseThatStaysConnected) {
  TScratchGcd table("SHARE");
  TKivTable lower;
  TKivTable upper;
  table.Declare(lower);
  table.Declare(upper);
  lower.SetDatabaseName("memory");
  upper.SetDatabaseName("MEMORY");
  // Both spellings name the in-memory database, and InMemory is already true before opening.
  EXPECT_TRUE(lower.InMemory());

  lower.Open();
  upper.Open();
  TKivDatabase* database = lower.Database();
  ASSERT_NE(database, nullptr);
  // One temporary database in the default session serves both tables and counts both.
  EXPECT_EQ(upper.Database(), database);
  EXPECT_TRUE(database->Temporary());
  EXPECT_EQ(database->Session(), &DefaultSession());
  EXPECT_EQ(database->RefCount(), 2);
  EXPECT_EQ(database->DataSetCount(), 2);
  TKivLocalSession* engine = database->EngineSession();
  int connects = 0;
  // AfterConnect is hooked only now, to show that the later reopen does not connect again.
  database->AfterConnect = [&](TKivDatabase&) { ++connects; };

  lower.Close();
  upper.Close();
  // After the last close the database stays connected and listed, found by a lookup that ignores
  // case and has no owner.
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->RefCount(), 0);
  EXPECT_EQ(database->DataSetCount(), 0);
  EXPECT_EQ(DefaultSession().LookupDatabase("Memory", nullptr), database);

  upper.Open();
  EXPECT_EQ(upper.Database(), database);
  // Reopening reuses the same engine session and holds one reference.
  EXPECT_EQ(database->EngineSession(), engine);
  EXPECT_EQ(database->RefCount(), 1);
  EXPECT_EQ(connects, 0);
}

TEST(AcquireDatabase, DatasetErrors) {
  TScratchGcd table("ACQ");

  // A session that does not exist.
  TKivTable unknownSession;
  table.Declare(unknownSession);
  unknownSession.SetSessionName("NoSuchSession");
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { unknownSession.Open(); }, &message), 20002);
  EXPECT_NE(message.find("'NoSuchSession'"), std::string::npos) << message;
  EXPECT_FALSE(unknownSession.Active());

  // A database file that does not exist: no database can be had.
  TKivDatabase disk;
  disk.SetDatabaseName("DiskDb");
  // The table names DiskDb in lower case and still finds this component, but the file's directory
  // does not exist. Opening fails with 11245, quoting the name as the table spelled it.
  disk.DatabaseFileName = "/nonexistent/dir/disk.kdb";
  TKivTable onDisk;
  table.Declare(onDisk);
  onDisk.SetDatabaseName("diskdb");
  EXPECT_EQ(KivNativeErrorOf([&] { onDisk.Open(); }, &message), 11245);
  EXPECT_NE(message.find("Cannot open database 'diskdb'"), std::string::npos) << message;
  // The failure leaves no reference on the component and no database on the table.
  EXPECT_EQ(disk.RefCount(), 0);
  EXPECT_EQ(onDisk.Database(), nullptr);

  // A name the storage does not know: connecting fails, and the temporary
  // database made for the attempt is gone again.
  TKivTable nowhere;
  table.Declare(nowhere);
  nowhere.SetDatabaseName("NoSuchDatabase");
  EXPECT_EQ(KivNativeErrorOf([&] { nowhere.Open(); }), 11641);
  EXPECT_EQ(DefaultSession().LookupDatabase("NoSuchDatabase", nullptr), nullptr);
}

TEST(AcquireDatabase, SharedHandleOfTheOwnerComesFirst) {
  TKivSession session;
  session.SetSessionName("Megosztott");
  TKivDatabase first(&session);
  first.SetDatabaseName("MEMORY");
  // A component of the window, declared for the same session: it moves
  // there when it connects, next to the first one of the same name.
  TKivComponent form;
  TKivDatabase formOwned(&form);
  formOwned.SetSessionName("Megosztott");
  formOwned.SetDatabaseName("Memory");
  formOwned.Connect();
  // Connecting moves formOwned into the session it declares by name.
  ASSERT_EQ(formOwned.Session(), &session);
  // With an owner given, that owner's component is preferred only when HandleShared is set.
  // Otherwise, and with a null owner, the first component of that name is returned.
  EXPECT_EQ(session.LookupDatabase("memory", &form), &first);
  formOwned.HandleShared = true;
  EXPECT_EQ(session.LookupDatabase("memory", &form), &formOwned);
  EXPECT_EQ(session.LookupDatabase("memory", nullptr), &first);
  // An unknown name gives null even when an owner is passed.
  EXPECT_EQ(session.LookupDatabase("none", &form), nullptr);
}

}  // namespace
