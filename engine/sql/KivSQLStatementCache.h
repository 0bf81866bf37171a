// Parsed statements kept for texts that differ only in their literals.
//
// A program that sends many statements of one shape (a row inserted per
// journal line, a select per station) pays for lexing, parsing and building
// the command each time. The cache keys a parsed command by its statement's
// tokens with the literals taken out (their kind stays in the key, so 3,
// 3.0, '3' and NULL give different keys; a sign is a token of its own, so
// -1 stays a minus over 1), together with the owner's settings the parse
// read. A command says which literal tokens it takes anew from another text
// (TKivSQLCommand::Reusable); every other literal is compared as written.
// A change of any table definition in the process ends every kept command
// (KivDefinitionGeneration), and so does a failure while one runs.
//
// Owned by one query component and used by its processors one at a time;
// not thread-safe.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TKivSQLCommand;
class TKivSQLOwner;
struct TToken;

class TKivSQLStatementCache {
 public:
  // Kept commands at most; the least recently used goes first.
  static constexpr size_t kCapacity = 16;

  TKivSQLStatementCache();
  ~TKivSQLStatementCache();
  TKivSQLStatementCache(const TKivSQLStatementCache&) = delete;
  TKivSQLStatementCache& operator=(const TKivSQLStatementCache&) = delete;

  // The key of a statement (tokens as lexed, ordinals set) for an owner.
  static std::string KeyOf(const std::vector<TToken>& tokens, const TKivSQLOwner& owner);
  // What the processor holds for the command it runs until the command is
  // kept.
  struct TPending {
    std::string Key;
    // Ordinal and text of each literal the command does not take anew.
    std::vector<std::pair<int32_t, std::string>> FixedLiterals;
    // KivDefinitionGeneration() before the command was parsed.
    uint64_t Generation = 0;
  };

  // Takes out the command kept under `key` when its fixed literals are
  // those of `tokens` and no definition changed since it was parsed; none
  // otherwise. The command still has its old literals. `pending` gets what
  // Keep needs to keep it again.
  std::unique_ptr<TKivSQLCommand> Take(const std::string& key, const std::vector<TToken>& tokens,
                                       TPending& pending);
  // Whether a freshly parsed command may be kept; if so, fills in the
  // fixed literals of `pending` from the statement's tokens.
  static bool Prepare(TPending& pending, const std::vector<TToken>& tokens,
                      const TKivSQLCommand& command);
  // Keeps a command that ran to the end (its result let go) unless a
  // definition changed since `pending.Generation`.
  void Keep(TPending pending, std::unique_ptr<TKivSQLCommand> command);
  void Clear();

  int64_t Hits() const { return hits_; }
  int64_t Misses() const { return misses_; }
  size_t Size() const { return entries_.size(); }

 private:
  struct TEntry {
    std::string Key;
    std::vector<std::pair<int32_t, std::string>> FixedLiterals;
    uint64_t Generation = 0;
    std::unique_ptr<TKivSQLCommand> Command;
  };

  std::list<TEntry> entries_;  // most recently kept first
  int64_t hits_ = 0;
  int64_t misses_ = 0;
};
