// The SQL lexer: statement texts become tokens, one statement at a time, and
// the command parsers and the expression parser walk those tokens through a
// current-token index. The same unit holds the statement parameter list whose
// values parameter tokens carry, and the rewriter that turns `?` placeholders
// into named parameters.
//
// Files: KivLexer.cpp (tokenizer, token walking, rewriter), KivLexerWords.cpp
// (the reserved-word table), KivLexerParams.cpp (parameter list, name hash).
//
// Text is 8-bit code-page text throughout; names and reserved words compare
// by upper-casing both sides with the code page's mapping (platform/KivText.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "value/KivSQLParams.h"
#include "value/KivVariant.h"

// ---------------------------------------------------------------------------
// Token kinds. Values are fixed (0..13): parsers store and compare them.
// ---------------------------------------------------------------------------
enum TTokenType : uint8_t {
  tktNone = 0,               // no token: the statement is used up
  tktString = 1,             // unquoted word, operator or other symbol; text as written
  tktQuotedString = 2,       // '...' or "..."; content, doubled quotes made single
  tktBracketedString = 3,    // [...]; content, "]]" made "]"
  tktInt = 4,                // integer; hexadecimal ($FF, 0xFF) already in decimal
  tktFloat = 5,              // number with '.' or an exponent; text as written
  tktReservedWord = 6,       // word of the reserved-word table; text as written
  tktParameter = 7,          // :name; text is the name without the colon (or quotes)
  tktLeftParenthesis = 8,    // "("
  tktRightParenthesis = 9,   // ")"
  tktComma = 10,             // ","
  tktDot = 11,               // "."
  tktBackQuotedString = 12,  // `...`; content, doubled back quotes made single
  tktBinaryString = 13,      // x'...' or X'...'; the hexadecimal digits, an even count
};

// Number of reserved words. As a word number it means "no reserved word" in
// a token and "any reserved word" in IsReservedWord.
inline constexpr int16_t kReservedWordCount = 288;
inline constexpr int16_t kNoReservedWord = kReservedWordCount;
inline constexpr int16_t kAnyReservedWord = kReservedWordCount;

// Reserved-word numbers: a word's position in the table. Commands and the
// expression parser test tokens by these numbers, never by text, so
// `select`, `SELECT` and `Select` are one word. END-EXEC can never be
// matched (a `-` always ends a word) but keeps its slot so the numbers hold.
enum TKivReservedWord : int16_t {
  rwAbsolute = 0,                    // ABSOLUTE
  rwAction = 1,                      // ACTION
  rwAdd = 2,                         // ADD
  rwAll = 3,                         // ALL
  rwAllocate = 4,                    // ALLOCATE
  rwAlter = 5,                       // ALTER
  rwAnd = 6,                         // AND
  rwAny = 7,                         // ANY
  rwAre = 8,                         // ARE
  rwAs = 9,                          // AS
  rwAsc = 10,                        // ASC
  rwAssertion = 11,                  // ASSERTION
  rwAt = 12,                         // AT
  rwAuthorization = 13,              // AUTHORIZATION
  rwAvg = 14,                        // AVG
  rwBegin = 15,                      // BEGIN
  rwBetween = 16,                    // BETWEEN
  rwBit = 17,                        // BIT
  rwBitLength = 18,                  // BIT_LENGTH
  rwBoth = 19,                       // BOTH
  rwBy = 20,                         // BY
  rwCascade = 21,                    // CASCADE
  rwCascaded = 22,                   // CASCADED
  rwCase = 23,                       // CASE
  rwCast = 24,                       // CAST
  rwCatalog = 25,                    // CATALOG
  rwChar = 26,                       // CHAR
  rwCharacter = 27,                  // CHARACTER
  rwCharLength = 28,                 // CHAR_LENGTH
  rwCharacterLength = 29,            // CHARACTER_LENGTH
  rwCheck = 30,                      // CHECK
  rwClose = 31,                      // CLOSE
  rwCoalesce = 32,                   // COALESCE
  rwCollate = 33,                    // COLLATE
  rwCollation = 34,                  // COLLATION
  rwColumn = 35,                     // COLUMN
  rwCommit = 36,                     // COMMIT
  rwConnect = 37,                    // CONNECT
  rwConnection = 38,                 // CONNECTION
  rwConstraint = 39,                 // CONSTRAINT
  rwConstraints = 40,                // CONSTRAINTS
  rwContinue = 41,                   // CONTINUE
  rwConvert = 42,                    // CONVERT
  rwCorresponding = 43,              // CORRESPONDING
  rwCount = 44,                      // COUNT
  rwCreate = 45,                     // CREATE
  rwCross = 46,                      // CROSS
  rwCurrent = 47,                    // CURRENT
  rwCurrentDate = 48,                // CURRENT_DATE
  rwCurrentTime = 49,                // CURRENT_TIME
  rwCurrentTimestamp = 50,           // CURRENT_TIMESTAMP
  rwCurrentUser = 51,                // CURRENT_USER
  rwCursor = 52,                     // CURSOR
  rwDate = 53,                       // DATE
  rwDay = 54,                        // DAY
  rwDeallocate = 55,                 // DEALLOCATE
  rwDec = 56,                        // DEC
  rwDecimal = 57,                    // DECIMAL
  rwDeclare = 58,                    // DECLARE
  rwDefault = 59,                    // DEFAULT
  rwDeferrable = 60,                 // DEFERRABLE
  rwDeferred = 61,                   // DEFERRED
  rwDelete = 62,                     // DELETE
  rwDesc = 63,                       // DESC
  rwDescribe = 64,                   // DESCRIBE
  rwDescriptor = 65,                 // DESCRIPTOR
  rwDiagnostics = 66,                // DIAGNOSTICS
  rwDisconnect = 67,                 // DISCONNECT
  rwDistinct = 68,                   // DISTINCT
  rwDomain = 69,                     // DOMAIN
  rwDouble = 70,                     // DOUBLE
  rwDrop = 71,                       // DROP
  rwElse = 72,                       // ELSE
  rwEnd = 73,                        // END
  rwEndExec = 74,                    // END-EXEC
  rwEscape = 75,                     // ESCAPE
  rwExcept = 76,                     // EXCEPT
  rwException = 77,                  // EXCEPTION
  rwExec = 78,                       // EXEC
  rwExecute = 79,                    // EXECUTE
  rwExists = 80,                     // EXISTS
  rwExternal = 81,                   // EXTERNAL
  rwExtract = 82,                    // EXTRACT
  rwFalse = 83,                      // FALSE
  rwFetch = 84,                      // FETCH
  rwFirst = 85,                      // FIRST
  rwFloat = 86,                      // FLOAT
  rwFor = 87,                        // FOR
  rwForeign = 88,                    // FOREIGN
  rwFound = 89,                      // FOUND
  rwFrom = 90,                       // FROM
  rwFull = 91,                       // FULL
  rwGet = 92,                        // GET
  rwGlobal = 93,                     // GLOBAL
  rwGo = 94,                         // GO
  rwGoto = 95,                       // GOTO
  rwGrant = 96,                      // GRANT
  rwGroup = 97,                      // GROUP
  rwHex = 98,                        // HEX
  rwHaving = 99,                     // HAVING
  rwHour = 100,                      // HOUR
  rwIdentity = 101,                  // IDENTITY
  rwIf = 102,                        // IF
  rwImmediate = 103,                 // IMMEDIATE
  rwIn = 104,                        // IN
  rwIndicator = 105,                 // INDICATOR
  rwInitially = 106,                 // INITIALLY
  rwInner = 107,                     // INNER
  rwInput = 108,                     // INPUT
  rwInsensitive = 109,               // INSENSITIVE
  rwInsert = 110,                    // INSERT
  rwInt = 111,                       // INT
  rwInteger = 112,                   // INTEGER
  rwIntersect = 113,                 // INTERSECT
  rwInterval = 114,                  // INTERVAL
  rwInto = 115,                      // INTO
  rwIs = 116,                        // IS
  rwIsnull = 117,                    // ISNULL
  rwIsolation = 118,                 // ISOLATION
  rwJoin = 119,                      // JOIN
  rwKey = 120,                       // KEY
  rwLanguage = 121,                  // LANGUAGE
  rwLast = 122,                      // LAST
  rwLeading = 123,                   // LEADING
  rwLeft = 124,                      // LEFT
  rwLevel = 125,                     // LEVEL
  rwLike = 126,                      // LIKE
  rwLocal = 127,                     // LOCAL
  rwLower = 128,                     // LOWER
  rwMatch = 129,                     // MATCH
  rwMax = 130,                       // MAX
  rwMemory = 131,                    // MEMORY
  rwMime64 = 132,                    // MIME64
  rwMin = 133,                       // MIN
  rwMinus = 134,                     // MINUS
  rwMinute = 135,                    // MINUTE
  rwModule = 136,                    // MODULE
  rwMonth = 137,                     // MONTH
  rwNames = 138,                     // NAMES
  rwNational = 139,                  // NATIONAL
  rwNatural = 140,                   // NATURAL
  rwNchar = 141,                     // NCHAR
  rwNext = 142,                      // NEXT
  rwNo = 143,                        // NO
  rwNoflush = 144,                   // NOFLUSH
  rwNot = 145,                       // NOT
  rwNull = 146,                      // NULL
  rwNullif = 147,                    // NULLIF
  rwNumeric = 148,                   // NUMERIC
  rwOctetLength = 149,               // OCTET_LENGTH
  rwOf = 150,                        // OF
  rwOn = 151,                        // ON
  rwOnly = 152,                      // ONLY
  rwOpen = 153,                      // OPEN
  rwOption = 154,                    // OPTION
  rwOr = 155,                        // OR
  rwOrder = 156,                     // ORDER
  rwOuter = 157,                     // OUTER
  rwOutput = 158,                    // OUTPUT
  rwOverlaps = 159,                  // OVERLAPS
  rwPad = 160,                       // PAD
  rwPartial = 161,                   // PARTIAL
  rwPosition = 162,                  // POSITION
  rwPrecision = 163,                 // PRECISION
  rwPrepare = 164,                   // PREPARE
  rwPreserve = 165,                  // PRESERVE
  rwPrimary = 166,                   // PRIMARY
  rwPrior = 167,                     // PRIOR
  rwPrivileges = 168,                // PRIVILEGES
  rwProcedure = 169,                 // PROCEDURE
  rwPublic = 170,                    // PUBLIC
  rwRead = 171,                      // READ
  rwReal = 172,                      // REAL
  rwReferences = 173,                // REFERENCES
  rwRelative = 174,                  // RELATIVE
  rwRestrict = 175,                  // RESTRICT
  rwRevoke = 176,                    // REVOKE
  rwRight = 177,                     // RIGHT
  rwRollback = 178,                  // ROLLBACK
  rwRows = 179,                      // ROWS
  rwSchema = 180,                    // SCHEMA
  rwScroll = 181,                    // SCROLL
  rwSecond = 182,                    // SECOND
  rwSection = 183,                   // SECTION
  rwSelect = 184,                    // SELECT
  rwSession = 185,                   // SESSION
  rwSessionUser = 186,               // SESSION_USER
  rwSet = 187,                       // SET
  rwSize = 188,                      // SIZE
  rwSmallint = 189,                  // SMALLINT
  rwSome = 190,                      // SOME
  rwSpace = 191,                     // SPACE
  rwSql = 192,                       // SQL
  rwSqlcode = 193,                   // SQLCODE
  rwSqlerror = 194,                  // SQLERROR
  rwSqlstate = 195,                  // SQLSTATE
  rwStart = 196,                     // START
  rwSubstring = 197,                 // SUBSTRING
  rwSum = 198,                       // SUM
  rwSystemUser = 199,                // SYSTEM_USER
  rwTable = 200,                     // TABLE
  rwTemporary = 201,                 // TEMPORARY
  rwThen = 202,                      // THEN
  rwTime = 203,                      // TIME
  rwTimestamp = 204,                 // TIMESTAMP
  rwTimezoneHour = 205,              // TIMEZONE_HOUR
  rwTimezoneMinute = 206,            // TIMEZONE_MINUTE
  rwTo = 207,                        // TO
  rwTop = 208,                       // TOP
  rwTrailing = 209,                  // TRAILING
  rwTransaction = 210,               // TRANSACTION
  rwTranslate = 211,                 // TRANSLATE
  rwTranslation = 212,               // TRANSLATION
  rwTrim = 213,                      // TRIM
  rwTrue = 214,                      // TRUE
  rwUnion = 215,                     // UNION
  rwUnique = 216,                    // UNIQUE
  rwUnknown = 217,                   // UNKNOWN
  rwUpdate = 218,                    // UPDATE
  rwUpper = 219,                     // UPPER
  rwUsage = 220,                     // USAGE
  rwUser = 221,                      // USER
  rwUsing = 222,                     // USING
  rwValue = 223,                     // VALUE
  rwValues = 224,                    // VALUES
  rwVarchar = 225,                   // VARCHAR
  rwVarying = 226,                   // VARYING
  rwView = 227,                      // VIEW
  rwWhen = 228,                      // WHEN
  rwWhenever = 229,                  // WHENEVER
  rwWhere = 230,                     // WHERE
  rwWith = 231,                      // WITH
  rwWork = 232,                      // WORK
  rwWrite = 233,                     // WRITE
  rwYear = 234,                      // YEAR
  rwZone = 235,                      // ZONE
  rwPassword = 236,                  // PASSWORD
  rwBlobblocksize = 237,             // BLOBBLOCKSIZE
  rwBlobcompressionmode = 238,       // BLOBCOMPRESSIONMODE
  rwBlobcompressionalgorithm = 239,  // BLOBCOMPRESSIONALGORITHM
  rwLastautoinc = 240,               // LASTAUTOINC
  rwModify = 241,                    // MODIFY
  rwNew = 242,                       // NEW
  rwIndex = 243,                     // INDEX
  rwNocase = 244,                    // NOCASE
  rwLtrim = 245,                     // LTRIM
  rwRtrim = 246,                     // RTRIM
  rwPos = 247,                       // POS
  rwLength = 248,                    // LENGTH
  rwSysdate = 249,                   // SYSDATE
  rwNow = 250,                       // NOW
  rwToblob = 251,                    // TOBLOB
  rwTodate = 252,                    // TODATE
  rwTostring = 253,                  // TOSTRING
  rwAutoindexes = 254,               // AUTOINDEXES
  rwNoautoindexes = 255,             // NOAUTOINDEXES
  rwIncrement = 256,                 // INCREMENT
  rwLastvalue = 257,                 // LASTVALUE
  rwMaxvalue = 258,                  // MAXVALUE
  rwMinvalue = 259,                  // MINVALUE
  rwCycled = 260,                    // CYCLED
  rwNomaxvalue = 261,                // NOMAXVALUE
  rwNominvalue = 262,                // NOMINVALUE
  rwNocycled = 263,                  // NOCYCLED
  rwInitialvalue = 264,              // INITIALVALUE
  rwRename = 265,                    // RENAME
  rwQuarter = 266,                   // QUARTER
  rwWeekday = 267,                   // WEEKDAY
  rwDayofweek = 268,                 // DAYOFWEEK
  rwDayname = 269,                   // DAYNAME
  rwMonthname = 270,                 // MONTHNAME
  rwMsecond = 271,                   // MSECOND
  rwAbs = 272,                       // ABS
  rwCeiling = 273,                   // CEILING
  rwCeil = 274,                      // CEIL
  rwFloor = 275,                     // FLOOR
  rwMod = 276,                       // MOD
  rwPower = 277,                     // POWER
  rwPow = 278,                       // POW
  rwRandom = 279,                    // RANDOM
  rwRand = 280,                      // RAND
  rwRound = 281,                     // ROUND
  rwSign = 282,                      // SIGN
  rwTruncate = 283,                  // TRUNCATE
  rwTrunc = 284,                     // TRUNC
  rwShl = 285,                       // SHL
  rwShr = 286,                       // SHR
  rwXor = 287,                       // XOR
};

// The table itself, upper case, indexed by word number.
extern const std::string_view kReservedWords[kReservedWordCount];

// Word number of `text` compared without regard to case; kNoReservedWord
// when it is not reserved.
int16_t FindReservedWord(std::string_view text);

// ---------------------------------------------------------------------------
// TToken: one token of the current statement. Tokens handed out by the lexer
// are copies; a command keeps its own current token.
// ---------------------------------------------------------------------------
struct TToken {
  TTokenType TokenType = tktNone;
  // Written with a leading ':'. Only names and quoted names take the prefix,
  // so a token that has it is a tktParameter.
  bool HasParamPrefix = false;
  // Word number when TokenType is tktReservedWord; kNoReservedWord otherwise.
  int16_t ReservedWord = kNoReservedWord;
  std::string Text;
  // Value of a tktParameter token when the lexer was given a parameter list:
  // a copy of the parameter's value taken when the token was read. Not
  // owned: the lexer owns it until its next NextStatement or its end, so a
  // parser that keeps the value copies it (TKivVariant::Assign(..., true)).
  const TKivVariant* ParamValue = nullptr;
  // Position of the token's first character (see TKivLexer for how lines
  // are counted); both start at 1.
  uint32_t Line = 0;
  uint32_t Column = 0;
  // The token's place in its statement as lexed, set by the SQL processor
  // before the statement is parsed (-1: not set, or a token a command made
  // up). Tokens a command keeps for later parses carry it, so the command
  // can take the same tokens of another text of the same shape.
  int32_t Ordinal = -1;
};

// True when the token is a reserved word and its number is `word`, or when
// `word` is kAnyReservedWord.
bool IsReservedWord(const TToken& token, int16_t word);

// ---------------------------------------------------------------------------
// TKivLexer: one per run of a statement text; owned by whoever runs the text
// (the SQL processor, a filter parse, the `?` rewriter). Used by one thread.
//
// Statements end at a ';' outside quotes and comments, or at the end of the
// text. NextStatement tokenizes the next one; the current token index then
// walks it. The index may stand anywhere from 0 to TokenCount(): at
// TokenCount() the statement is used up (EndOfStatement) and the Get
// functions answer false with TokenType tktNone.
//
// Positions. The column counts from 1 at the statement's first character
// (the one after the previous ';'); a line feed restarts it, a carriage
// return does not advance it. Lines: the first statement starts on line 1;
// every later one starts on the line after the one the previous ';' stood
// on, so statements that each stand on one line have the n-th statement on
// line n whether or not they share a text line. Line feeds then count
// (blank lines and comments before a statement's first token too, except the
// one line feed that ends the previous statement's line), so a script whose
// statements each begin on a line of their own reports true text lines.
//
// Failures, all EKivException, stop the text there:
//   30059 "Missing symbol ')'"            more '(' than ')': last '(' position
//   30060 "Unexpected symbol ')' found"   more ')' than '(': last ')' position
//   30061 "Unterminated string"           quote without its closing one: the
//                                         opening character's position
//   30062 "Invalid numeric symbol '%s'"   a character that cannot continue a
//                                         number (12g), or a hexadecimal
//                                         number with a '.' or more than 64
//                                         bits; the character's position
//   30358 "Value for parameter '%s' not found"  a :name not in the list
// The parenthesis checks compare counts only: "a) (b" passes.
//
// Token shapes worth knowing when parsing:
//  - a sign is always a token of its own ("-1" is "-" and "1"); inside a
//    decimal number only an exponent takes one (2.5E-3);
//  - a hexadecimal number is always tktInt, its text the decimal form of its
//    value as a signed 64-bit integer ($FF is "255", $FFFFFFFFFFFFFFFF "-1");
//  - a decimal number keeps its text as written and is only checked for its
//    characters (digits, '.', a-f, a sign after E): "12abc" and "1.2.3" are
//    numbers the parser has to refuse;
//  - '!', '~', '(', ')', ',' and the operators - + * / = < > | & % ^ (with
//    <> <= >= != || << >> && ==) are tokens of their own; '!', '$', '&', '?',
//    '%' and quotes written right after a word belong to the word (a&b,
//    x'abc'); a `?` placeholder is a tktString "?";
//  - ':' followed by a name or a quoted name is a parameter; any other ':'
//    is a tktString ":".
// ---------------------------------------------------------------------------
class TKivLexer {
 public:
  // Copies the text. params: not owned, may be null; when given, every
  // parameter token must name one of its parameters and carries a copy of
  // its value.
  TKivLexer(std::string_view sqlText, const TKivSQLParams* params);
  ~TKivLexer();
  TKivLexer(const TKivLexer&) = delete;
  TKivLexer& operator=(const TKivLexer&) = delete;

  // Reads the next statement and puts the current index on its first token.
  // Releases the parameter values of the previous statement's tokens. False
  // when the statement has no token: the text is used up, or the statement
  // is empty (";;", or only blanks and comments before the ';'). A caller
  // that runs statements stops at the first false.
  bool NextStatement();

  // --- walking the current statement ---
  // The token at the current index; false (token.TokenType = tktNone, the
  // rest untouched) when the statement is used up.
  bool GetCurrentToken(TToken& token) const;
  // The token after the current one without moving; when there is none,
  // false and only token.TokenType becomes tktNone: Text, Line and Column
  // keep what they held, so a parser that runs out of tokens reports the
  // position of the last token it saw.
  bool PeekNextToken(TToken& token) const;
  // PeekNextToken, then the index grows by one whether or not a token was
  // there (never past TokenCount()).
  bool GetNextToken(TToken& token);
  // Steps back one token (not before the first) and answers the token there
  // as GetCurrentToken does.
  bool GetPriorToken(TToken& token);
  // The current token without a copy; null when the statement is used up.
  // Valid until the token array changes (NextStatement, Tokens()).
  const TToken* CurrentToken() const;
  // True when the current index is at or past the last token.
  bool EndOfStatement() const { return tokenIndex_ >= static_cast<int>(tokens_.size()); }

  // Save and restore of the walk (the expression parser backtracks).
  int TokenIndex() const { return tokenIndex_; }
  // REQUIRES: index >= 0. An index past the end is held as TokenCount().
  void SetTokenIndex(int index);
  // SetTokenIndex, then GetCurrentToken.
  bool SetTokenIndex(int index, TToken& token);

  // --- the current statement as a whole ---
  int TokenCount() const { return static_cast<int>(tokens_.size()); }
  // REQUIRES: 0 <= index < TokenCount().
  const TToken& TokenAt(int index) const;
  // The statement's last token (for "unexpected end" positions); false with
  // TokenType tktNone when the statement has none.
  bool GetLastToken(TToken& token) const;
  // The token array itself, for a command that rewrites its statement
  // before parsing (DELETE turns itself into a SELECT). The count is the
  // array's size; the current index is not moved.
  std::vector<TToken>& Tokens() { return tokens_; }

  // True when every character of the text has been read: no further
  // NextStatement can find a token. (A false NextStatement alone does not
  // say so: an empty statement may have text after it.)
  bool EndOfText() const { return position_ >= text_.size(); }
  // Offset in the text of the next character to read: after a
  // NextStatement that ended at a ';', the character after it. Lets a
  // caller cut a script into statement texts by the lexer's own rules.
  size_t Position() const { return position_; }

  // Index of the current statement (-1 before the first NextStatement) and
  // its ordinal (0 before, 1 for the first statement).
  int StatementIndex() const { return statementIndex_; }
  int StatementOrdinal() const { return statementOrdinal_; }
  const std::string& Text() const { return text_; }
  const TKivSQLParams* Params() const { return params_; }

 private:
  struct TScanState;
  void ReleaseParamValues();

  std::string text_;
  const TKivSQLParams* params_;  // not owned, may be null
  size_t position_ = 0;          // next unread character
  int statementIndex_ = -1;
  int statementOrdinal_ = 0;
  uint32_t line_ = 1;           // line the scan stands on
  std::vector<TToken> tokens_;  // the current statement
  int tokenIndex_ = 0;
  // Values of the current statement's parameter tokens.
  std::vector<std::unique_ptr<TKivVariant>> paramValues_;
};

// Rewrites a statement text whose `?` placeholders are to become named
// parameters: each statement is rebuilt from its tokens, each token followed
// by one blank and each statement by "; ". A `?` token becomes
// ":Kiv_MS_Param<n>" (n counting from 0 over the whole text), a parameter
// ":`name`", quoted texts "..." , back-quoted names `...`, bracketed names
// [...] (closing characters inside doubled), everything else its text.
// When no `?` token occurs (every `?` inside quotes or a word), the text is
// answered unchanged. Lexer failures propagate.
std::string RewriteQuestionMarks(std::string_view sqlText);
