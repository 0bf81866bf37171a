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

// The current language's text with each "%s"/"%d" replaced, in order, by the
// next of `args` ("%%" gives "%"); a placeholder without an argument stays.
std::string ToolFormat(TToolMsg msg, std::initializer_list<std::string_view> args);
