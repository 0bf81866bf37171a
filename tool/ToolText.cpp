/*
 * Supplies every user-facing message of the tool in English and Hungarian, looked up by TToolMsg
 * in a table ordered by the enum, with compile-time checks that it stays complete and in order.
 * One process-wide atomic language is decided lazily from the locale environment unless
 * SetToolLanguage has set it first. ToolFormat goes through ToolText and ToolLanguage, and
 * substitutes caller-formatted strings for %s and %d. QuoteInput and EscapeControlBytes make input
 * bytes printable for those messages by hex-escaping control bytes.
 */
#include "ToolText.h"

#include <atomic>
#include <cstdlib>
#include <iterator>

namespace {

// One message and its two texts; the views point at string literals of static storage, so a view
// that ToolText returns stays valid for the whole run.
struct TTextPair {
  TToolMsg msg;
  std::string_view english;
  std::string_view hungarian;
};

// The English texts are the ones the tool has always printed; scripts and
// tests of an English locale rely on them byte for byte.
constexpr TTextPair kTexts[] = {
    {TToolMsg::JournalCannotOpen, "Cannot open the journal '%s': %s",
     "A(z) '%s' jegyzőkönyv nem nyitható meg: %s"},
    {TToolMsg::NoJournalChosen, "No journal was chosen; choose a measurement journal (*.tvx) first",
     "Nincs kiválasztott jegyzőkönyv; előbb válasszon egy mérési jegyzőkönyvet (*.tvx)"},
    {TToolMsg::FieldNotNumber, "Journal line %d, field %d: '%s' is not a decimal number",
     "A jegyzőkönyv %d. sora, %d. mező: a(z) '%s' nem tizedes szám"},
    {TToolMsg::FieldNotInteger, "Journal line %d, field %d: '%s' is not an integer",
     "A jegyzőkönyv %d. sora, %d. mező: a(z) '%s' nem egész szám"},
    {TToolMsg::FieldNotDouble,
     "Journal line %d, field %d: '%s' is outside the range of a floating-point number",
     "A jegyzőkönyv %d. sora, %d. mező: a(z) '%s' kívül esik a lebegőpontos számok "
     "tartományán"},
    {TToolMsg::FieldNotInt32, "Journal line %d, field %d: '%s' is outside -2147483648..2147483647",
     "A jegyzőkönyv %d. sora, %d. mező: a(z) '%s' kívül esik a -2147483648..2147483647 "
     "tartományon"},
    {TToolMsg::LineTooLong, "Journal line %d: the rebuilt line has %d characters, more than 255",
     "A jegyzőkönyv %d. sora: az újraépített sor %d karakter hosszú, több mint 255"},
    {TToolMsg::PointNameTooLong,
     "Journal line %d, field 2: the point name '%s' has %d characters, more than 20",
     "A jegyzőkönyv %d. sora, 2. mező: a(z) '%s' pontnév %d karakter hosszú, több mint 20"},
    {TToolMsg::ReducedLineTooLong,
     "Journal line %d: the reduced line would have %d characters, more than 255",
     "A jegyzőkönyv %d. sora: a redukált sor %d karakter hosszú lenne, több mint 255"},
    {TToolMsg::OutputIsJournal, "The output file '%s' is the journal itself; choose another name",
     "A(z) '%s' kimeneti állomány maga a jegyzőkönyv; válasszon másik nevet"},
    {TToolMsg::OutputsCollide, "The converted journal and the log file are the same file '%s'",
     "Az átalakított jegyzőkönyv és a naplóállomány ugyanaz az állomány: '%s'"},
    {TToolMsg::FolderCannotCreate,
     "Cannot create the file '%s': no new file can be created in the folder '%s': %s",
     "A(z) '%s' állomány nem hozható létre: a(z) '%s' mappában nem hozható létre új "
     "állomány: %s"},
    {TToolMsg::OutputCannotWrite, "Cannot write the file '%s': %s",
     "A(z) '%s' állomány nem írható: %s"},
    {TToolMsg::OutputCannotReplace, "Cannot replace the file '%s': %s",
     "A(z) '%s' állomány nem cserélhető le: %s"},
    {TToolMsg::CliUsage,
     "Usage: tvx2t-cli [OPTIONS] JOURNAL...\n"
     "Reduces the two-face observations of each measurement journal (*.tvx)\n"
     "and writes, beside the journal, the converted journal (_NAME.tvx) and the\n"
     "log (_NAME.log.txt). The run-log lines go to standard output, errors to\n"
     "standard error.\n"
     "  -o CONVERTED     write the converted journal to CONVERTED instead (exactly\n"
     "                   one journal; the log keeps its name beside the journal)\n"
     "  --qa             also write the two-face quality report _NAME.qa.csv\n"
     "                   beside the log and print one summary line per journal\n"
     "  --strict         as --qa, and end with exit status 3 when a target is\n"
     "                   flagged (C, I, D, H or S); every output is still written\n"
     "  --qa-encoding ENC\n"
     "                   the report's names in cp1250 (default: the journal's\n"
     "                   bytes as they are) or in utf8\n"
     "  --tol-2c SEC     2c beyond SEC arc seconds is flagged C (default 60)\n"
     "  --tol-index SEC  index error beyond SEC arc seconds is flagged I\n"
     "                   (default 60)\n"
     "  --tol-dist MM    a distance difference beyond MM millimetres is flagged D\n"
     "                   (default 10)\n"
     "  --help           show this text\n"
     "--qa-encoding and the tolerances need --qa or --strict. A long option takes\n"
     "its value as --opt VALUE or --opt=VALUE.\n"
     "Exit status: 0 all journals converted (none flagged under --strict),\n"
     "1 some failed, 2 usage error, 3 a target flagged under --strict (1 wins).\n",
     "Használat: tvx2t-cli [KAPCSOLÓK] JEGYZŐKÖNYV...\n"
     "Minden mérési jegyzőkönyv (*.tvx) két távcsőállású méréseit redukálja, és a\n"
     "jegyzőkönyv mellé kiírja az átalakított jegyzőkönyvet (_NÉV.tvx) és a\n"
     "naplót (_NÉV.log.txt). A munkafolyamat sorai a szabványos kimenetre, a\n"
     "hibák a szabványos hibakimenetre kerülnek.\n"
     "  -o ÁTALAKÍTOTT   az átalakított jegyzőkönyvet ÁTALAKÍTOTT néven írja ki\n"
     "                   (pontosan egy jegyzőkönyv; a napló neve és helye marad)\n"
     "  --qa             a két távcsőállás ellenőrzését is kiírja a napló mellé\n"
     "                   (_NÉV.qa.csv), és jegyzőkönyvenként egy összegző sort ír\n"
     "  --strict         mint a --qa, és 3-as kilépési kóddal zár, ha egy irányzás\n"
     "                   megjelölt (C, I, D, H vagy S); minden kimenet elkészül\n"
     "  --qa-encoding KÓD\n"
     "                   a jelentés neveinek kódolása: cp1250 (alapérték: a\n"
     "                   jegyzőkönyv bájtjai változatlanul) vagy utf8\n"
     "  --tol-2c MP      MP ívmásodpercnél nagyobb 2c jelzése: C (alapérték 60)\n"
     "  --tol-index MP   MP ívmásodpercnél nagyobb indexhiba jelzése: I\n"
     "                   (alapérték 60)\n"
     "  --tol-dist MM    MM milliméternél nagyobb távolságeltérés jelzése: D\n"
     "                   (alapérték 10)\n"
     "  --help           ez a szöveg\n"
     "A --qa-encoding és a tűrések csak a --qa vagy a --strict mellett adhatók meg.\n"
     "A hosszú kapcsolók értéke --kapcsoló ÉRTÉK vagy --kapcsoló=ÉRTÉK alakban adható.\n"
     "Kilépési kód: 0 minden jegyzőkönyv átalakítva (--strict mellett egy irányzás\n"
     "sem megjelölt), 1 némelyik hibás, 2 hibás parancssor, 3 --strict mellett\n"
     "megjelölt irányzás (az 1 erősebb).\n"},
    {TToolMsg::CliOutputNeedsName, "-o needs a file name", "a -o után állománynév kell"},
    {TToolMsg::CliOutputTwice, "-o given twice", "a -o kétszer szerepel"},
    {TToolMsg::CliOptionNeedsValue, "%s needs a value", "a(z) %s után érték kell"},
    {TToolMsg::CliToleranceNotNumber, "%s needs a number of at least 0, not '%s'",
     "a(z) %s után legalább 0 értékű szám kell, nem '%s'"},
    {TToolMsg::CliUnknownOption, "unknown option %s", "ismeretlen kapcsoló: %s"},
    {TToolMsg::CliNoJournal, "no journal given", "nincs megadva jegyzőkönyv"},
    {TToolMsg::CliOutputNeedsOneJournal, "-o needs exactly one journal",
     "a -o pontosan egy jegyzőkönyvvel használható"},
    {TToolMsg::CliConvertedJournal, "Converted journal: %s", "Átalakított jegyzőkönyv: %s"},
    {TToolMsg::CliLogFile, "Log file: %s", "Naplóállomány: %s"},
    {TToolMsg::CliTwoFaceSummary,
     "Two-face check: %d targets checked, %d flagged, %d seen in one face only; report %s",
     "Két távcsőállás ellenőrzése: %d irányzás ellenőrizve, %d megjelölve, %d csak egy "
     "távcsőállásban mérve; jelentés: %s"},
    {TToolMsg::FieldHoldsZeroByte,
     "Journal line %d, field %d holds a zero byte, which a text journal cannot hold",
     "A jegyzőkönyv %d. sora, %d. mező nulla bájtot tartalmaz, ami szöveges jegyzőkönyvben nem "
     "lehet"},
    {TToolMsg::Cancelled, "The conversion was cancelled; no output file was changed",
     "Az átalakítás megszakítva; egyik kimeneti állomány sem változott"},
    {TToolMsg::FolderCannotSync,
     "The file '%s' was replaced, but its folder '%s' could not be synced to disk: %s",
     "A(z) '%s' állomány lecserélve, de a(z) '%s' mappa nem szinkronizálható a lemezre: %s"},
    {TToolMsg::CliTryHelp, "Try 'tvx2t-cli --help'", "Segítség: 'tvx2t-cli --help'"},
    {TToolMsg::CliOptionTakesNoValue, "%s takes no value", "a(z) %s után nem állhat érték"},
    {TToolMsg::CliOptionNeedsReport, "%s needs --qa or --strict",
     "a(z) %s csak a --qa vagy a --strict mellett adható meg"},
    {TToolMsg::CliEncodingUnknown, "--qa-encoding takes cp1250 or utf8, not '%s'",
     "a --qa-encoding értéke cp1250 vagy utf8 lehet, nem '%s'"},
};
// A new TToolMsg value before Count fails to build until it has a row here, so ToolText can never
// index past the table.
static_assert(std::size(kTexts) == static_cast<size_t>(TToolMsg::Count),
              "every message has its texts");

// ToolText indexes kTexts by the enum value instead of searching, so row i must hold message i; a
// row inserted out of place would make every later message print the wrong text, and this check
// stops the build instead.
constexpr bool InTableOrder() {
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    if (kTexts[i].msg != static_cast<TToolMsg>(i)) return false;
  }
  return true;
}
static_assert(InTableOrder(), "the table is indexed by the message");

// -1 until decided; then a TToolLanguage.
std::atomic<int> gLanguage{-1};

}  // namespace

// The first of LC_ALL, LC_MESSAGES and LANG that is set and non-empty decides alone, and only a
// value starting with "hu" selects Hungarian. LANG=hu_HU.UTF-8 gives Hungarian; LC_ALL=C with
// LANG=hu_HU gives English because LC_ALL is looked at first; a value of just "h" or nothing set
// at all gives English.
TToolLanguage ToolLanguageOfEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return std::string_view(value).substr(0, 2) == "hu" ? TToolLanguage::Hungarian
                                                        : TToolLanguage::English;
  }
  return TToolLanguage::English;
}

TToolLanguage ToolLanguage() {
  int current = gLanguage.load(std::memory_order_acquire);
  if (current < 0) {
    // The environment is read outside any lock, so two threads may both reach this line; both
    // compute the same answer.
    int decided = static_cast<int>(ToolLanguageOfEnvironment());
    // A language set meanwhile wins over the environment.
    gLanguage.compare_exchange_strong(current, decided, std::memory_order_acq_rel);
    // Whichever store won, the language now held is returned, so every caller sees one value.
    current = gLanguage.load(std::memory_order_acquire);
  }
  return static_cast<TToolLanguage>(current);
}

// May be called before or after the first lookup; a later choice overrides the environment, and
// lookups after it use the new language.
void SetToolLanguage(TToolLanguage language) {
  gLanguage.store(static_cast<int>(language), std::memory_order_release);
}

// msg must be a real message below Count, because the table is indexed directly.
std::string_view ToolText(TToolMsg msg, TToolLanguage language) {
  const TTextPair& pair = kTexts[static_cast<size_t>(msg)];
  return language == TToolLanguage::Hungarian ? pair.hungarian : pair.english;
}

std::string_view ToolText(TToolMsg msg) {
  return ToolText(msg, ToolLanguage());
}

// %s and %d both insert the next argument as text, so callers format numbers themselves, and %%
// gives one %. For "Log file: %s" with {"a.log"} the result is "Log file: a.log". When the
// arguments run out, the placeholder is copied as written; extra arguments are ignored.
std::string ToolFormat(TToolMsg msg, std::initializer_list<std::string_view> args) {
  const std::string_view format = ToolText(msg);
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // A % at the very end, or one followed by any other letter, falls through and is copied
    // unchanged.
    if (format[i] == '%' && i + 1 < format.size()) {
      const char kind = format[i + 1];
      if (kind == '%') {
        out += '%';
        ++i;
        continue;
      }
      // Only these two kinds consume an argument; "%x" stays literal and leaves the next argument
      // for the next %s or %d.
      if ((kind == 's' || kind == 'd') && next != args.end()) {
        out += *next++;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

namespace {

// Bytes below 0x20 and DEL become \x followed by two lowercase hex digits, so a tab prints as \x09
// and ESC as \x1b. Bytes of 0x80 and above pass through unchanged, so multi-byte names keep their
// bytes.
void AppendEscaped(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte != 0x7F) {
    out += c;
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

// Shows at most kQuotedInputLength bytes of the input, each one escaped, and appends an ellipsis
// only when bytes were cut off; the cut counts input bytes, not escaped output.
std::string QuoteInput(std::string_view input) {
  const std::string_view shown = input.substr(0, kQuotedInputLength);
  std::string out;
  out.reserve(shown.size() + 3);
  for (char c : shown) AppendEscaped(out, c);
  if (input.size() > shown.size()) out += "…";
  return out;
}

// Like QuoteInput but keeps the whole text and adds no ellipsis; the output is longer than the
// input by three bytes for each escaped byte.
std::string EscapeControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendEscaped(out, c);
  return out;
}
