// The tool's own messages (the conversion's errors, tvx2t-cli's lines) in
// English and Hungarian. The engine's messages, the run log and the output
// files are not among them: they read the same in every language.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

enum class TToolLanguage { English, Hungarian };

// Every message of the table. A text keeps its "%s"/"%d" placeholders in the
// same order in both languages, so one argument list fills either.
enum class TToolMsg {
  JournalCannotOpen,
  NoJournalChosen,
  FieldNotNumber,
  FieldNotInteger,
  FieldNotDouble,
  FieldNotInt32,
  LineTooLong,
  PointNameTooLong,
  ReducedLineTooLong,
  OutputIsJournal,
  OutputsCollide,
  FolderCannotCreate,
  OutputCannotWrite,
  OutputCannotReplace,
  CliUsage,
  CliOutputNeedsName,
  CliOutputTwice,
  CliOptionNeedsValue,
  CliToleranceNotNumber,
  CliUnknownOption,
  CliNoJournal,
  CliOutputNeedsOneJournal,
  CliConvertedJournal,
  CliLogFile,
  CliTwoFaceSummary,
  FieldHoldsZeroByte,
  Cancelled,
  FolderCannotSync,
  CliTryHelp,
  CliOptionTakesNoValue,
  CliOptionNeedsReport,
  CliEncodingUnknown,
  Count
};

// The language the locale asks for: the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty decides; one starting with "hu" is
// Hungarian, anything else (or none) English.
TToolLanguage ToolLanguageOfEnvironment();

// The language of the messages: decided from the environment on first use
// and kept for the process; a test or a start-up may set it. Safe to read
// from the worker thread while nobody sets it.
TToolLanguage ToolLanguage();
void SetToolLanguage(TToolLanguage language);

// The text of `msg` in `language`, or in the current language.
std::string_view ToolText(TToolMsg msg, TToolLanguage language);
std::string_view ToolText(TToolMsg msg);

// Outside input (a journal field or line) as a message may quote it: at most
// kQuotedInputLength bytes, then "…" when there was more; every control
// byte (below 0x20, and 0x7F) written as "\xNN", so a message can neither
// grow with the input nor drive a terminal. Bytes from 0x80 up pass: they
// are the journal's letters in its code page.
inline constexpr size_t kQuotedInputLength = 60;
std::string QuoteInput(std::string_view input);

// Control bytes of a whole message written as "\xNN" (its length is kept
// otherwise): for texts about to be printed that may carry a path or an
// engine's message holding outside bytes.
std::string EscapeControlBytes(std::string_view text);

// The current language's text with each "%s"/"%d" replaced, in order, by the
// next of `args` ("%%" gives "%"); a placeholder without an argument stays.
std::string ToolFormat(TToolMsg msg, std::initializer_list<std::string_view> args);
