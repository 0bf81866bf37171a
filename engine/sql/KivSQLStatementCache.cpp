// The statement cache, and what each command keeps that lets it run again
// for another text of the same shape.
#include "sql/KivSQLStatementCache.h"

#include <algorithm>
#include <cstring>

#include "eval/KivExpressions.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivLexer.h"
#include "sql/KivSQLOwner.h"
#include "sql/KivSQLProcessor.h"
#include "storage/KivBaseEngine.h"

namespace {

// Writes the part's length as four bytes in host byte order, then its bytes, so adjacent parts
// cannot run together: "ab" then "c" gives a different key from "a" then "bc".
void AppendPart(std::string& key, std::string_view part) {
  const auto size = static_cast<uint32_t>(part.size());
  char length[sizeof size];
  std::memcpy(length, &size, sizeof size);
  key.append(length, sizeof length);
  key.append(part);
}

bool HasSubQuery(const TKivExprNode* node) {
  return node != nullptr && KivHasSubQuery(*node);
}

// A FROM item counts as derived when it is a sub-query itself, or a join whose ON condition or
// either side holds one, searched recursively.
bool HasDerivedTable(const TKivTableReference& reference) {
  if (reference.Kind == trkSubQuery) return true;
  if (reference.Kind != trkJoin) return false;
  if (reference.OnCondition != nullptr && HasSubQuery(reference.OnCondition->Root())) return true;
  return (reference.Left != nullptr && HasDerivedTable(*reference.Left)) ||
         (reference.Right != nullptr && HasDerivedTable(*reference.Right));
}

// Kept condition tokens are parsed again at every tree build, so their
// literals are taken anew as they stand; a sub-query among them would also
// build commands of its own, which are not followed here.
bool KeptTokensReusable(const std::vector<TToken>& kept, std::vector<int32_t>& rebindable) {
  for (const TToken& token : kept) {
    // A SELECT word among kept tokens means a sub-query, so the whole command is refused, not just
    // this condition.
    if (IsReservedWord(token, rwSelect)) return false;
    // Only tokens with an ordinal are recorded, since Prepare matches these against the ordinals
    // of the statement's tokens.
    if (KivIsLiteralToken(token) && token.Ordinal >= 0) rebindable.push_back(token.Ordinal);
  }
  return true;
}

// Each kept token takes its line and column from the new statement's token at the same ordinal, so
// messages point into the new text; literals also take its text. Tokens without an ordinal in
// range are left as they were.
void RebindKeptTokens(std::vector<TToken>& kept, const std::vector<TToken>& tokens) {
  for (TToken& token : kept) {
    if (token.Ordinal < 0 || static_cast<size_t>(token.Ordinal) >= tokens.size()) continue;
    const TToken& now = tokens[static_cast<size_t>(token.Ordinal)];
    token.Line = now.Line;
    token.Column = now.Column;
    if (KivIsLiteralToken(token)) token.Text = now.Text;
  }
}

}  // namespace

// --- the cache --------------------------------------------------------------------------------

TKivSQLStatementCache::TKivSQLStatementCache() = default;
TKivSQLStatementCache::~TKivSQLStatementCache() = default;

// The owner's names and flags come first, then one type byte per token. Literals stop after that
// byte, so "id = 3" and "id = 4" share a key while "id = '3'" does not. Other tokens add their
// parameter-prefix flag and length-prefixed text.
std::string TKivSQLStatementCache::KeyOf(const std::vector<TToken>& tokens,
                                         const TKivSQLOwner& owner) {
  std::string key;
  key.reserve(tokens.size() * 8 + 32);
  // What a parse reads from the owner besides the text.
  AppendPart(key, owner.DatabaseName());
  AppendPart(key, owner.SessionName());
  key.push_back(owner.InMemory() ? '1' : '0');
  key.push_back(owner.RequestLive() ? '1' : '0');
  for (const TToken& token : tokens) {
    key.push_back(static_cast<char>(token.TokenType));
    if (KivIsLiteralToken(token)) continue;
    key.push_back(token.HasParamPrefix ? '1' : '0');
    AppendPart(key, token.Text);
  }
  return key;
}

std::unique_ptr<TKivSQLCommand> TKivSQLStatementCache::Take(const std::string& key,
                                                           const std::vector<TToken>& tokens,
                                                           TPending& pending) {
  // A linear search, over at most kCapacity entries.
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const TEntry& entry) { return entry.Key == key; });
  if (it == entries_.end()) {
    ++misses_;
    return nullptr;
  }
  // A stale entry is dropped here, since it can never match again.
  if (it->Generation != KivDefinitionGeneration()) {
    entries_.erase(it);
    ++misses_;
    return nullptr;
  }
  // A fixed literal must read the same at its ordinal. If ordinal 5 was kept as "10", a text with
  // "20" there misses, and the entry stays for texts that still say "10".
  for (const auto& [ordinal, text] : it->FixedLiterals) {
    if (static_cast<size_t>(ordinal) >= tokens.size() ||
        tokens[static_cast<size_t>(ordinal)].Text != text) {
      ++misses_;
      return nullptr;
    }
  }
  // On a hit the entry leaves the list. The command is back only when the caller passes it and
  // `pending` to Keep.
  std::unique_ptr<TKivSQLCommand> command = std::move(it->Command);
  pending.Key = std::move(it->Key);
  pending.FixedLiterals = std::move(it->FixedLiterals);
  pending.Generation = it->Generation;
  entries_.erase(it);
  ++hits_;
  return command;
}

void TKivSQLStatementCache::Keep(TPending pending, std::unique_ptr<TKivSQLCommand> command) {
  // The result is let go before the generation check, so even a command that is dropped does not
  // hold it.
  if (command == nullptr) return;
  command->ReleaseResult();
  // A definition changed while the command was parsed or ran: what it
  // read may be stale.
  if (pending.Generation != KivDefinitionGeneration()) return;
  // Drops any entry of the same key kept meanwhile, so a key appears once.
  entries_.remove_if([&](const TEntry& entry) { return entry.Key == pending.Key; });
  // Take removes and Keep pushes to the front, so the back is the entry kept longest ago.
  if (entries_.size() >= kCapacity) entries_.pop_back();
  TEntry entry;
  entry.Key = std::move(pending.Key);
  entry.FixedLiterals = std::move(pending.FixedLiterals);
  entry.Generation = pending.Generation;
  entry.Command = std::move(command);
  entries_.push_front(std::move(entry));
}

bool TKivSQLStatementCache::Prepare(TPending& pending, const std::vector<TToken>& tokens,
                                    const TKivSQLCommand& command) {
  std::vector<int32_t> rebindable;
  // The command lists the literal ordinals it can take anew; it is sorted for the binary search
  // below.
  if (!command.Reusable(rebindable)) return false;
  std::sort(rebindable.begin(), rebindable.end());
  pending.FixedLiterals.clear();
  for (const TToken& token : tokens) {
    if (!KivIsLiteralToken(token)) continue;
    // Every other literal is compared as written by Take. If the command lists ordinals 7 and 9, a
    // literal at ordinal 3 is stored with its text.
    if (std::binary_search(rebindable.begin(), rebindable.end(), token.Ordinal)) continue;
    pending.FixedLiterals.emplace_back(token.Ordinal, token.Text);
  }
  return true;
}

// Hit and miss counts stay.
void TKivSQLStatementCache::Clear() {
  entries_.clear();
}

// --- commands ---------------------------------------------------------------------------------

bool TKivSQLCommand::Reusable(std::vector<int32_t>& /*rebindable*/) const {
  // Command kinds that do not override this are never kept.
  return false;
}

void TKivSQLCommand::RebindLiterals(const std::vector<TToken>& /*tokens*/) {}

void TKivSQLCommand::Rehome(TKivSQLProcessor& processor) {
  processor_ = &processor;
}

bool TKivSQLSelect::Reusable(std::vector<int32_t>& rebindable) const {
  // Correlated sub-queries, SELECT INTO, derived tables and sub-queries in the select list are
  // refused.
  if (outerScope_ != nullptr || !intoTableName_.empty()) return false;
  for (const auto& table : tables_)
    if (HasDerivedTable(*table)) return false;
  for (const TKivSelectListItem& item : selectList_)
    if (item.IsExpression && item.Expression != nullptr && HasSubQuery(item.Expression->Root()))
      return false;
  // WHERE and HAVING add their ordinals to the same list.
  return KeptTokensReusable(whereTokens_, rebindable) &&
         KeptTokensReusable(havingTokens_, rebindable);
}

void TKivSQLSelect::RebindLiterals(const std::vector<TToken>& tokens) {
  RebindKeptTokens(whereTokens_, tokens);
  RebindKeptTokens(havingTokens_, tokens);
}

bool TKivSQLUnion::Reusable(std::vector<int32_t>& rebindable) const {
  // Only a query expression that is a single SELECT, with no set operation, can be kept.
  if (!intoTableName_.empty() || root_ == nullptr || root_->Kind != qekSelect ||
      root_->Select == nullptr)
    return false;
  return root_->Select->Reusable(rebindable);
}

void TKivSQLUnion::RebindLiterals(const std::vector<TToken>& tokens) {
  // Expects root_ to hold the single SELECT that Reusable requires.
  root_->Select->RebindLiterals(tokens);
}

void TKivSQLUnion::Rehome(TKivSQLProcessor& processor) {
  TKivSQLCommand::Rehome(processor);
  // The inner SELECT is moved to the new processor too, so both point at the same one.
  root_->Select->Rehome(processor);
}

bool TKivSQLInsert::Reusable(std::vector<int32_t>& rebindable) const {
  if (select_ != nullptr) return false;
  // Only values that are constants: anything else could read state the
  // parse left behind.
  for (const auto& value : values_) {
    const TKivExprNode* root = value->Root();
    if (root == nullptr) return false;
    // A unary minus over a constant is accepted, since the minus is a token of its own and stays
    // in the tree.
    if (root->Kind() == TKivExprNodeKind::Const) continue;
    if (root->Kind() == TKivExprNodeKind::Arithmetic && root->Operator == eocUnaryMinus &&
        root->OperandCount() == 1 && root->Operand(0)->Kind() == TKivExprNodeKind::Const)
      continue;
    return false;
  }
  for (const TLiteralValue& literal : literalValues_) rebindable.push_back(literal.Ordinal);
  return true;
}

void TKivSQLInsert::RebindLiterals(const std::vector<TToken>& tokens) {
  for (const TLiteralValue& literal : literalValues_) {
    TKivExprNode* node = values_[literal.Value]->Root();
    // For a minus the constant is its only operand. Old text "-5" and new "-7" leave the minus in
    // place and store 7 in the constant, giving -7.
    if (node->Kind() != TKivExprNodeKind::Const) node = node->Operand(0);
    KivLiteralValue(tokens[static_cast<size_t>(literal.Ordinal)],
                    static_cast<TKivExprNodeConst*>(node)->MutableValue());
  }
}

bool TKivSQLDelete::Reusable(std::vector<int32_t>& rebindable) const {
  // A DELETE is reusable exactly when its inner SELECT is, which judges its WHERE.
  return select_->Reusable(rebindable);
}

void TKivSQLDelete::RebindLiterals(const std::vector<TToken>& tokens) {
  select_->RebindLiterals(tokens);
}

void TKivSQLDelete::Rehome(TKivSQLProcessor& processor) {
  TKivSQLCommand::Rehome(processor);
  // Both the DELETE and its SELECT are moved to the new processor.
  select_->Rehome(processor);
}
