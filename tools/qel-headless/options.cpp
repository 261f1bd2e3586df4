/*
 * Turns the runner's argument list into an Options record, and builds the --help text from the
 * same bounds the parser enforces. ParseOptions walks the arguments once. It looks each name up in
 * kOptionRules to learn whether it takes a value and may repeat, and takes that value through
 * ValueOf. It checks the value with the number readers, Unescape with ParseKeys, ParsePointer or
 * ParseLocalTime before storing it. Options that set media or the machine are also recorded in
 * machineOptions, and once the walk ends the record is checked for options that contradict each
 * other. The refusal messages and UsageText share Number, Alternatives and RamSizes, so a bound
 * reads the same in both.
 */
#include "options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "local_time_option.h"
#include "machine/machine.h"
#include "machine/pacer.h"

namespace qel::headless {

namespace {

// A bound as the help and the messages write it: 0.25, 100, 86400.
std::string Number(double value) {
  char text[32];
  // %.15g keeps at most fifteen significant digits and drops trailing zeros, so 0.25 prints as
  // 0.25 and 86400.0 as 86400 rather than 86400.000000.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// "a, b or c" of the given words.
std::string Alternatives(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    // The separator goes before each word but the first: for cga, ega, vga and s3 the second and
    // third get ", " and the fourth, the last (i + 1 == 4), gets " or ". That gives "cga, ega, vga
    // or s3"; one word comes back alone and none gives an empty string.
    if (i != 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

// The RAM sizes the machine accepts, smallest first.
std::vector<std::string> RamSizes() {
  std::vector<std::string> sizes;
  // Each size in the range is put to IsSupportedRamSize, so this list, the --ram refusal and the
  // help text all follow what that function accepts.
  for (uint32_t mb = kMinRamMegabytes; mb <= kMaxRamMegabytes; ++mb) {
    if (IsSupportedRamSize(mb)) sizes.push_back(std::to_string(mb));
  }
  return sizes;
}

// Copies the constant names into strings so Alternatives can join them.
std::vector<std::string> AdapterNames() { return {std::begin(kAdapterNames), std::end(kAdapterNames)}; }

std::string RamRefusal() { return "--ram takes " + Alternatives(RamSizes()); }

std::string SpeedRefusal() {
  return "--speed takes full or a clock rate from " + Number(Pacer::kMinMegahertz) + " to " +
         Number(Pacer::kMaxMegahertz) + " MHz, written as 33 or 0.25";
}

std::string SecondsRefusal() {
  return "--seconds takes a number of seconds above 0 and at most " + Number(kLongestSeconds) +
         " (a day); fractions such as 0.5 are allowed";
}

std::string SettleRefusal() {
  return "--settle takes whole milliseconds from 1 to " + std::to_string(kLongestSettleMilliseconds);
}

std::string LocalTimeRefusal() {
  return "--local-time takes YYYY-MM-DD HH:MM:SS, a date from " + std::to_string(kEarliestLocalYear) +
         "-01-01 to " + std::to_string(kLatestLocalYear) +
         "-12-31, or HH:MM:SS alone (on 2000-01-01), every field of two digits (four for the year)";
}

// The forms of numbers the README writes, and no others: decimal digits
// with no sign, no leading zero and no exponent, so that "0x10", "016",
// "+16", "1e1", "inf" and " 5" are refused rather than read as some number.
bool IsWholeNumber(const std::string& text) {
  // An empty string is refused here because the digit loop below would pass it.
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // A leading zero is allowed only in "0" itself: "0" passes, "016" fails.
  return text.size() == 1 || text[0] != '0';
}

// A whole number, or one with a fraction after a point: 33, 0.25, 1.0, but
// not .5, 5. or 1,5.
bool IsDecimal(const std::string& text) {
  const size_t point = text.find('.');
  // Only the first point splits the text: "0.25" gives "0" and "25". ".5" has an empty whole part
  // and "5." an empty fraction, so both are refused. A second point lands in the fraction and
  // fails the digit check ("1.2.3"). The fraction, unlike the whole part, may begin with zeros, as
  // in 0.05.
  if (point == std::string::npos) return IsWholeNumber(text);
  const std::string fraction = text.substr(point + 1);
  return IsWholeNumber(text.substr(0, point)) && !fraction.empty() &&
         fraction.find_first_not_of("0123456789") == std::string::npos;
}

// Reads a whole number; false for any other form or one of more digits than
// any bound here has, which would not fit.
bool ReadWhole(const std::string& text, uint64_t& value) {
  // Eighteen digits stay below 2^64 (about 1.8e19), so strtoull cannot overflow, and the form
  // check means it always reads the whole text.
  if (!IsWholeNumber(text) || text.size() > 18) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

bool ReadDecimal(const std::string& text, double& value) {
  if (!IsDecimal(text)) return false;
  value = std::strtod(text.c_str(), nullptr);
  // A long enough string of digits makes strtod return infinity; isfinite refuses it, so no
  // infinite value reaches a caller's range check.
  return std::isfinite(value);
}

// Reads "X,Y" or "X,Y,BUTTONS": two fractions from 0 to 1 and a button mask
// from 0 to 7.
bool ParsePointer(const std::string& text, PointerState& state) {
  // Starts with one empty part so that each comma opens the next: "0.5,0.25,1" gives three parts,
  // and a trailing comma leaves an empty last part that the readers refuse.
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == ',') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (parts.size() != 2 && parts.size() != 3) return false;
  // With only two parts the buttons stay 0, no button held.
  uint64_t buttons = 0;
  if (!ReadDecimal(parts[0], state.x) || !ReadDecimal(parts[1], state.y) ||
      (parts.size() == 3 && (!ReadWhole(parts[2], buttons) || buttons > 7))) {
    return false;
  }
  state.buttons = static_cast<uint8_t>(buttons);
  // Only the upper bounds are checked because IsDecimal allows no sign, so x and y are never below
  // 0.
  return state.x <= 1.0 && state.y <= 1.0;
}

// Turns the two-character escapes \n, \t, \e, \b and \\ of --keys into their
// characters. Any other backslash is refused: one dropped or typed as it
// stands would turn "cd \freedos" into a command the user never wrote, and
// a path such as \temp holds an escape (\t) that reads as a key.
bool Unescape(const std::string& text, std::string& out, std::string& error) {
  // Cleared first so a reused string carries nothing over from an earlier text.
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // The position counts from 1, so in "a\q" the backslash is character 2; the same text serves
    // both errors below.
    const std::string where = " at character " + std::to_string(i + 1) + " of --keys \"" + text + "\"";
    if (i + 1 == text.size()) {
      error = "a lone \\ ends the text" + where + "; \\\\ types a backslash";
      return false;
    }
    // The index also moves past the escape letter, so the loop resumes after the pair.
    const char c = text[++i];
    if (c != 'n' && c != 't' && c != 'e' && c != 'b' && c != '\\') {
      error = std::string("unknown escape \\") + c + where +
              ": the escapes are \\n \\t \\e \\b, and \\\\ types a backslash";
      return false;
    }
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'e' ? '\x1b' : c == 'b' ? '\b' : c;
  }
  return true;
}

// Every option, whether a value follows it, and whether it may be given
// more than once: --keys and --pointer add to a list, and any other option
// given twice is refused rather than letting the later one silently win.
struct OptionRule {
  const char* name;
  bool takesValue;
  bool repeatable;
};

// OptionNames lists the options in this order; -h and --help are not here because ParseOptions
// handles them before any lookup.
constexpr OptionRule kOptionRules[] = {
    {"--floppy", true, false},      {"--floppy-read-only", false, false}, {"--hdd", true, false},
    {"--hdd2", true, false},        {"--folder", true, false},            {"--cdrom", true, false},
    {"--boot", true, false},        {"--ram", true, false},               {"--adapter", true, false},
    {"--speed", true, false},       {"--keys", true, true},               {"--pointer", true, true},
    {"--after", true, false},       {"--until", true, false},             {"--until-halt", false, false},
    {"--settle", true, false},      {"--seconds", true, false},           {"--local-time", true, false},
    {"--screen", true, false},      {"--frame", true, false},             {"--stats", false, false},
    {"--save-state", true, false},  {"--load-state", true, false},        {"--wav", true, false},
};

// A linear, exact and case-sensitive match, with null for any other name. The pointer returned is
// what ParseOptions keeps in its list of options already given.
const OptionRule* FindOption(const std::string& name) {
  for (const OptionRule& rule : kOptionRules) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

// The value after an option. A missing value must not take the next option
// as its own ("--floppy --stats" reading a disk named --stats), so a value
// never begins with -- and is never -h; "-" alone (standard output for
// --screen) is a value. An empty value is refused as well: no option has a
// use for one.
bool ValueOf(const std::string& option, const std::string* next, std::string& error) {
  // Null means the option was the last argument.
  if (next == nullptr) {
    error = option + " needs a value";
  } else if (next->empty()) {
    error = option + " needs a value, not an empty one";
  } else if (next->rfind("--", 0) == 0) {
    error = option + " needs a value, not " + *next + ": a value never begins with --";
  } else if (*next == "-h") {
    error = option + " needs a value, not -h";
  } else {
    return true;
  }
  return false;
}

}  // namespace

// The table's order, then --help; -h is not listed.
std::vector<std::string> OptionNames() {
  std::vector<std::string> names;
  for (const OptionRule& rule : kOptionRules) names.push_back(rule.name);
  names.push_back("--help");
  return names;
}

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
  // Each option met so far, so that a second use of one that is not repeatable can be refused.
  // Repeatable ones are added too but never looked for.
  std::vector<const OptionRule*> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help ends the walk at once and succeeds. The arguments after it are neither read nor
    // checked, and the checks after the loop are skipped as well; options before it have already
    // been stored in o.
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return true;
    }
    const OptionRule* rule = FindOption(arg);
    if (rule == nullptr) {
      // An argument beginning with - is taken for an option name; anything else is a value with no
      // option before it, as b.img in "--floppy a.img b.img".
      error = arg.rfind('-', 0) == 0 ? "unknown option " + arg
                                     : "unexpected argument " + arg + ": a value follows its option, as in --floppy IMG";
      return false;
    }
    if (!rule->repeatable && std::find(given.begin(), given.end(), rule) != given.end()) {
      error = arg + " is given twice: only --keys and --pointer may be given more than once";
      return false;
    }
    given.push_back(rule);
    std::string v;
    if (rule->takesValue) {
      // The next argument is offered only if there is one; i then steps over it, so a value is
      // never read again as an option.
      if (!ValueOf(arg, i + 1 < args.size() ? &args[i + 1] : nullptr, error)) return false;
      v = args[++i];
    }
    // Scratch for the number readers; only the branches that read numbers use them.
    uint64_t whole = 0;
    double number = 0.0;
    // Each branch matches the name again, which the table lookup has already shown is valid. The
    // branches that push the name onto machineOptions are the ones --load-state refuses.
    if (arg == "--floppy") {
      o.floppy = v;
      o.machineOptions.push_back(arg);
    } else if (arg == "--floppy-read-only") {
      o.floppyReadOnly = true;
      o.machineOptions.push_back(arg);
    } else if (arg == "--hdd") {
      o.hdd = v;
      o.machineOptions.push_back(arg);
    } else if (arg == "--hdd2") {
      o.hdd2 = v;
      o.machineOptions.push_back(arg);
    } else if (arg == "--folder") {
      o.folder = v;
      o.machineOptions.push_back(arg);
    } else if (arg == "--cdrom") {
      o.cdrom = v;
    } else if (arg == "--save-state") {
      o.saveState = v;
    } else if (arg == "--load-state") {
      o.loadState = v;
    } else if (arg == "--boot") {
      // The comma operator sets the error and returns false in one statement, as the other
      // refusals below do.
      if (v != "floppy" && v != "hdd") return error = "--boot takes floppy or hdd", false;
      o.bootFloppy = v == "floppy";
      o.bootGiven = true;
      o.machineOptions.push_back(arg);
    } else if (arg == "--ram") {
      // The bound first: a value beyond 32 bits must not wrap to a size.
      if (!ReadWhole(v, whole) || whole > kMaxRamMegabytes || !IsSupportedRamSize(static_cast<uint32_t>(whole))) {
        return error = RamRefusal(), false;
      }
      o.ramMegabytes = static_cast<unsigned>(whole);
      o.machineOptions.push_back(arg);
    } else if (arg == "--adapter") {
      o.adapter = -1;
      // The name's index is the adapter type: "vga" gives 2. No match leaves -1, and the refusal
      // lists every name.
      for (int t = 0; t < static_cast<int>(std::size(kAdapterNames)); ++t) {
        if (v == kAdapterNames[t]) o.adapter = t;
      }
      if (o.adapter < 0) return error = "--adapter takes " + Alternatives(AdapterNames()), false;
      o.machineOptions.push_back(arg);
    } else if (arg == "--speed") {
      if (v == "full") {
        // 0 MHz stands for full speed, the same as the Options default; speedGiven tells a given
        // "--speed full" apart from no --speed at all, which a loaded state needs to keep its own
        // rate.
        o.megahertz = 0.0;
      } else if (!ReadDecimal(v, number) || number < Pacer::kMinMegahertz || number > Pacer::kMaxMegahertz) {
        return error = SpeedRefusal(), false;
      } else {
        o.megahertz = number;
      }
      o.speedGiven = true;
    } else if (arg == "--keys") {
      // Each text is read on its own, so a brace left open in one is an
      // error there rather than a key that runs on into the next.
      std::string text;
      std::vector<TypedKey> keys;
      // Unescape runs first, so a backslash before a brace is refused as an unknown escape.
      // ParseKeys fills a local list, and o.keys grows only when the whole text was read.
      if (!Unescape(v, text, error) || !ParseKeys(text, keys, error)) return false;
      o.keys.insert(o.keys.end(), keys.begin(), keys.end());
    } else if (arg == "--pointer") {
      PointerState state;
      if (!ParsePointer(v, state)) {
        return error = "--pointer takes X,Y or X,Y,BUTTONS: fractions 0 to 1 and buttons 0 to 7", false;
      }
      // Kept in the order given, since the states are applied in turn.
      o.pointers.push_back(state);
    } else if (arg == "--after") {
      o.after = v;
    } else if (arg == "--until") {
      o.until = v;
    } else if (arg == "--until-halt") {
      o.untilHalt = true;
    } else if (arg == "--settle") {
      // 0 is refused because settleMilliseconds 0 means no settle at all.
      if (!ReadWhole(v, whole) || whole < 1 || whole > static_cast<uint64_t>(kLongestSettleMilliseconds)) {
        return error = SettleRefusal(), false;
      }
      o.settleMilliseconds = static_cast<int64_t>(whole);
    } else if (arg == "--seconds") {
      // Reads straight into o.seconds. 0 and anything over a day are refused, so 0.5 passes and
      // 86400.5 does not.
      if (!ReadDecimal(v, o.seconds) || o.seconds <= 0 || o.seconds > kLongestSeconds) {
        return error = SecondsRefusal(), false;
      }
    } else if (arg == "--screen") {
      o.screenFile = v;
    } else if (arg == "--frame") {
      o.frameFile = v;
    } else if (arg == "--wav") {
      o.wavFile = v;
    } else if (arg == "--stats") {
      o.stats = true;
    } else if (arg == "--local-time") {
      // ParseLocalTime fills o.localTime itself; the flag records that the option was given.
      if (!ParseLocalTime(v, o.localTime)) return error = LocalTimeRefusal(), false;
      o.localTimeGiven = true;
      // A loaded guest keeps the date and time it had: DOS counts its own
      // day and the BIOS its ticks, both in the state, and only the
      // real-time clock would follow the option. Half a clock set is worse
      // than none, so the option is refused beside a state as the other
      // options that set the machine are.
      o.machineOptions.push_back(arg);
    }
  }
  // The checks that need the whole command line run after the walk, so the order of the options
  // does not change the outcome.
  if (!o.hdd2.empty() && !o.folder.empty()) {
    error = "--hdd2 and --folder both give drive D:";
    return false;
  }
  // The walk never stores a settle of 0, so a value other than 0 here means --settle was given.
  if (o.settleMilliseconds != 0 && !o.until.empty()) {
    error = "--settle and --until are two stop conditions: give one";
    return false;
  }
  if (!o.loadState.empty() && !o.machineOptions.empty()) {
    // The first machine option given is named: for "--ram 32 --hdd c.img --load-state s" the
    // message begins "--ram cannot be given". --cdrom, --speed, --save-state and the output
    // options are not in the list and stay allowed.
    error = o.machineOptions.front() + " cannot be given with --load-state: the state brings its own media and machine";
    return false;
  }
  // The machine would quietly start another disk than the one asked for.
  if (o.floppyReadOnly && o.floppy.empty()) {
    error = "--floppy-read-only needs --floppy: there is no floppy in A: to write-protect";
    return false;
  }
  if (o.bootGiven && o.bootFloppy && o.floppy.empty()) {
    error = "--boot floppy needs --floppy";
    return false;
  }
  // Any of the three hard-disk sources satisfies --boot hdd.
  if (o.bootGiven && !o.bootFloppy && o.hdd.empty() && o.hdd2.empty() && o.folder.empty()) {
    error = "--boot hdd needs --hdd, --hdd2 or --folder";
    return false;
  }
  // Without --boot the floppy starts when one is given, else the hard disk, replacing the default
  // true of bootFloppy either way.
  if (!o.bootGiven) o.bootFloppy = !o.floppy.empty();
  return true;
}

std::string UsageText() {
  // kDefaultAdapter indexes kAdapterNames directly.
  const std::string defaultAdapter = kAdapterNames[kDefaultAdapter];
  // Sizes, names and bounds are spliced in from the same constants and helpers the refusals use,
  // so the help states what the parser accepts.
  std::string text =
      "usage: qel-headless [--floppy IMG] [--hdd IMG] [--hdd2 IMG] [--folder DIR] [--cdrom ISO]\n"
      "                    [--boot floppy|hdd] [--ram MB] [--adapter cga|ega|vga|s3] [--speed MHZ|full]\n"
      "                    [--keys TEXT]... [--pointer X,Y[,BUTTONS]]... [--after TEXT] [--until TEXT]\n"
      "                    [--until-halt] [--settle MS] [--seconds N] [--screen FILE|-] [--frame FILE]\n"
      "                    [--stats] [--local-time 'YYYY-MM-DD HH:MM:SS'|HH:MM:SS] [--floppy-read-only]\n"
      "                    [--save-state FILE] [--load-state FILE] [--wav FILE]\n"
      "       qel-headless -h|--help\n"
      "A value is the argument after its option: never empty, never -h and never beginning\n"
      "with -- (to type -- give {-}-, to wait for --More-- give More--). Every option but\n"
      "--keys and --pointer is given at most once. Numbers are decimal digits, with no\n"
      "sign, no leading zero and no exponent (0.5, not .5).\n"
      "  --floppy IMG  the diskette in A:\n"
      "  --hdd IMG     the first hard disk\n"
      "  --hdd2 IMG    the second hard disk\n"
      "                IMG is a raw disk image, or a fixed or dynamic VHD, which the guest sees\n"
      "                as the disk it holds; the runner works on a copy in memory and never\n"
      "                writes IMG. Without a disk image the machine has no media: the BIOS\n"
      "                shows \"No ROM BASIC\" and the run ends at once\n"
      "  --floppy-read-only  the floppy in A: is write-protected: the guest's writes to it\n"
      "                      fail as on a PC whose diskette has its write-protect tab open\n"
      "                      (needs --floppy)\n"
      "  --folder DIR  a snapshot of the host folder DIR as a FAT16 hard disk, drive D: (the\n"
      "                second hard disk behind --hdd, else the first); the folder itself is\n"
      "                never written, and its disk cannot start: alone it leaves --boot hdd\n"
      "                to A:\n"
      "  --cdrom ISO   an ISO image in the ATAPI CD-ROM drive (read only)\n"
      "  --boot floppy|hdd  the disk that starts (default floppy when --floppy is given, else hdd);\n"
      "                --boot floppy needs --floppy, --boot hdd --hdd, --hdd2 or --folder\n"
      "  --ram MB      " + Alternatives(RamSizes()) + " megabytes of RAM (default " +
      std::to_string(kDefaultRamMegabytes) + ")\n"
      "  --adapter NAME  the display adapter: " + Alternatives(AdapterNames()) + " (default " + defaultAdapter + ")\n"
      "  --speed MHZ|full  the processor's clock rate, from " + Number(Pacer::kMinMegahertz) + " to " +
      Number(Pacer::kMaxMegahertz) + " MHz, or full: as fast\n"
      "                as the host runs it (default full; a loaded state keeps its own rate)\n"
      "  --keys TEXT   types TEXT once the screen shows --after TEXT (at once without --after);\n"
      "                given several times, the texts are typed in order, one after the other,\n"
      "                each read on its own (a brace does not run on into the next)\n"
      "  --pointer X,Y[,BUTTONS]  moves the mouse to fractions 0..1 of the screen with the buttons\n"
      "                           held (bit 0 left, 1 right, 2 middle); given several times, each\n"
      "                           state is applied in turn after the keys\n"
      "  --after TEXT  the text on the screen the keys and pointer states wait for\n"
      "  --until TEXT  a stop condition: TEXT on the screen once every key and pointer state\n"
      "                is given. --after and --until read TEXT as it stands, backslashes\n"
      "                and braces included: --after 'A:\\>'\n"
      "  --until-halt  a stop condition: the processor halts with interrupts disabled (CLI, HLT).\n"
      "                A guest that halts with interrupts enabled to wait for the next one, as\n"
      "                DOS does at its prompt, does not meet it and runs on to --seconds.\n"
      "                Beside --until or --settle, whichever is met first ends the run\n"
      "  --settle MS   a stop condition: once every key and pointer state is given, the guest\n"
      "                runs MS milliseconds more and the run stops, met (not with --until);\n"
      "                MS is whole, from 1 to " + std::to_string(kLongestSettleMilliseconds) + " (a day)\n"
      "  --seconds N   the most the run lasts, in host seconds: above 0 and at most " +
      Number(kLongestSeconds) + ",\n"
      "                fractions allowed (default " + Number(kDefaultSeconds) +
      "); without the stop condition met by then\n"
      "                it ends with exit status 1\n"
      "  The waits on the guest's input and --settle count the guest's time: the host's, except\n"
      "  that it runs no faster than the guest's processor (at full speed, as fast as a 25 MHz\n"
      "  486), so on a loaded host they stretch with the guest\n"
      "  --local-time  sets the guest's clock at start, a date from " + std::to_string(kEarliestLocalYear) +
      " to " + std::to_string(kLatestLocalYear) + " and a time;\n"
      "                a time alone is on 2000-01-01. The clock runs on with the host's time.\n"
      "                Each field has two digits, the year four. Refused with --load-state:\n"
      "                a loaded guest keeps the date and time it had\n"
      "  --screen FILE|-  write the screen's text to FILE, or to standard output for -\n"
      "  --frame FILE  write the screen's picture to FILE as a PNG\n"
      "  --stats       prints the instructions run, the seconds taken, their rate and the careful\n"
      "                steps, and the reason when the machine stopped by itself\n"
      "  --save-state FILE  once the run ends (met, out of time or stopped by itself), save the\n"
      "                machine to FILE (without a disk image, the machine stopped at the\n"
      "                BIOS's message, which stays stopped when loaded); the state holds the\n"
      "                runner's copies of the disks, so a disk larger than 512 MiB is refused\n"
      "                before the run\n"
      "  --load-state FILE  resume the machine saved in FILE instead of booting a disk; a disk\n"
      "                image the state names that was written after the save is named on\n"
      "                standard error, and the state loads all the same. The state brings\n"
      "                its own media and machine: --floppy, --floppy-read-only, --hdd,\n"
      "                --hdd2, --folder, --boot, --ram, --adapter and --local-time are refused\n"
      "                beside it. --cdrom puts a disc in the drive (a CD is not part of a\n"
      "                state), and --speed runs the state at that rate instead of its own\n"
      "  --wav FILE    write the guest's sound (44100 Hz, stereo, 16-bit) to FILE as it\n"
      "                would be played; stretches where nothing sounds are left out\n"
      "  --help, -h    print this text and end; the arguments after it are not read\n"
      "Exit status: 0 the stop condition was met (without a disk image: no --until was given,\n"
      "  or its text is on the BIOS's screen); 1 the time ran out, or the machine stopped by\n"
      "  itself: standard error says which and why (\"the time ran out (N s) before ...\" or\n"
      "  \"the machine stopped: REASON\"), and so does the status line of --stats; 2 a usage\n"
      "  or media error, or a file that could not be read or written (named, with the reason;\n"
      "  the files to be written are tried before the guest runs)\n";
  // The key notation's help follows the options.
  return text + kKeyNotationHelp;
}

}  // namespace qel::headless
