// The table of options against what documents it: --help and zandelorix(1)'s
// OPTIONS are made from it, the table of options in doc/configuration.md and
// zandelorix.conf(5)'s settings are written by hand and held against it
// here, as zandelorix(1)'s ENVIRONMENT is against what the program reads.
// Each check names what drifted; a case of each shows it finds a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "handset/app/commands.h"
#include "handset/app/option_table.h"
#include "handset/app/options.h"
#include "testing/files.h"

namespace handset {
namespace {

using Findings = std::vector<std::string>;

// ZX_SOURCE_DIR and ZX_BINARY_DIR have to be string literals, since they are joined to the paths
// as adjacent literals. The manual is there twice: the template from the source tree, and the page
// made from it in the build tree.
const std::string kGuide = ZX_SOURCE_DIR "/doc/configuration.md";
const std::string kManualTemplate = ZX_SOURCE_DIR "/doc/zandelorix.1.in";
const std::string kManual = ZX_BINARY_DIR "/doc/zandelorix.1";
const std::string kSettingsPage = ZX_SOURCE_DIR "/doc/zandelorix.conf.5";

// A newline at the end of the text adds no empty last line, but blank lines within it are kept as
// empty strings. An empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Replaced(std::string text, const std::string &from, const std::string &to) {
    // The search goes on after the text just put in, so a replacement may contain what it
    // replaces: "=" to " = " turns "volume=n" into "volume = n" and stops. An empty `from` would
    // match without end, so callers must not pass one.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A line of roff as it reads: no font changes, dashes and quotes plain.
std::string RoffText(std::string line) {
    for (const char *font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\%", "\\&"}) {
        line = Replaced(line, font, "");
    }
    // The request at the start of the line is left in place: .BI "volume = " n reads ".BI volume =
    // n", with two blanks before the n. PageSettings cuts the request off itself.
    return Replaced(Replaced(line, "\\-", "-"), "\"", "");
}

// The lines of a man page's section `.SH NAME`, up to the next one.
std::vector<std::string> Section(const std::string &page, const std::string &name) {
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string &line : Lines(page)) {
        // The heading itself is not among the lines. Its name is compared whole, so a section that
        // is missing or headed otherwise gives an empty result. A .SS heading does not end the
        // section.
        if (line.rfind(".SH", 0) == 0) {
            in = line == ".SH " + name;
        } else if (in) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> Matches(const std::string &text, const std::string &pattern) {
    std::vector<std::string> found;
    // The regex is a named variable because the iterators point to it and it has to outlive the
    // loop.
    std::regex re(pattern);
    for (auto m = std::sregex_iterator(text.begin(), text.end(), re); m != std::sregex_iterator();
         ++m) {
        // What is returned is the pattern's first group, not the whole match, so a pattern given
        // here needs a group around the part that is wanted.
        found.push_back((*m)[1]);
    }
    return found;
}

// The name an option is given by in `spelled`: "--trace" of "--trace[=FILE]".
std::string NameOf(const std::string &spelled) {
    // With neither a blank nor a bracket in it, find_first_of gives npos and the whole text is the
    // name, as for an option without a value.
    return spelled.substr(0, spelled.find_first_of(" ["));
}

// --- doc/configuration.md's table of options --------------------------------

// The options the first column of the table names, as written there.
bool GuideOptions(const std::string &guide, std::vector<std::string> &written) {
    std::vector<std::string> lines = Lines(guide);
    auto head = std::find(lines.begin(), lines.end(), "| Option | Meaning |");
    if (head == lines.end()) return false;
    // Two lines on from the heading steps over it and the rule beneath it. The table ends at the
    // first line that does not start with a bar.
    for (auto line = head + 2; line != lines.end() && line->rfind("|", 0) == 0; ++line) {
        // An escaped bar is hidden as \x01 first, so that the next plain bar is the real end of
        // the cell. Without this a cell such as `--x on\|off` would be cut in the middle of its
        // code. The bar is put back, unescaped, once the code has been taken out.
        std::string row = Replaced(*line, "\\|", "\x01");  // a bar within a cell
        std::string first = row.substr(1, row.find('|', 1) - 1);
        // A cell may hold several pieces of code, such as an alias beside the long name. Each that
        // starts with a dash is taken as an option of its own; other code is passed over.
        for (std::string code : Matches(first, "`([^`]*)`")) {
            if (code.rfind("-", 0) == 0) written.push_back(Replaced(code, "\x01", "|"));
        }
    }
    return true;
}

// The comparison runs both ways: first what the table has and the guide lacks or spells otherwise,
// in the table's order, then what the guide names and the table lacks. The fault cases compare the
// findings as a list, so this order matters to them.
Findings GuideDrift(const std::string &guide, const std::vector<OptionRow> &table) {
    std::vector<std::string> written;
    // Without the table there is one finding that says so, instead of one for each option.
    if (!GuideOptions(guide, written))
        return {"doc/configuration.md has no table | Option | Meaning |"};
    Findings findings;
    std::set<std::string> names;
    for (const OptionRow &row : table) {
        std::vector<std::string> wanted = {Spelled(row)};
        if (row.alias) wanted.push_back(row.alias);
        for (const std::string &spelled : wanted) {
            names.insert(NameOf(spelled));
            // The lookup is by name alone, so that a changed value is told from a missing option.
            // "--speed FACTOR" and "--speed N" share the name "--speed" and give one finding about
            // the spelling; "--loudness N" in place of "--volume N" gives two, one lacking and one
            // unknown.
            auto same_name =
                std::find_if(written.begin(), written.end(),
                             [&](const std::string &w) { return NameOf(w) == NameOf(spelled); });
            if (same_name == written.end()) {
                findings.push_back("doc/configuration.md's table of options lacks " + spelled);
            } else if (*same_name != spelled) {
                findings.push_back("doc/configuration.md writes " + *same_name +
                                   " where the table of options has " + spelled);
            }
        }
    }
    for (const std::string &w : written) {
        if (!names.count(NameOf(w))) {
            findings.push_back("doc/configuration.md's table of options names " + w +
                               ", which is no option");
        }
    }
    return findings;
}

// --- zandelorix.conf(5)'s settings ------------------------------------------

// Each setting's entry in the page: "volume = n", "dnd-bus = on|off".
std::vector<std::string> PageSettings(const std::string &page) {
    std::vector<std::string> settings;
    std::vector<std::string> lines = Section(page, "SETTINGS");
    // Written as i + 1 < size because the line after .TP is read; it also holds for an empty
    // section, where size() - 1 would wrap round to a huge number.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP") continue;
        std::string head = RoffText(lines[i + 1]);
        // Traced for .BI "volume = " n: this leaves "volume =  n", taking out the blanks gives
        // "volume=n", and the last step sets one blank on each side of the sign, giving "volume =
        // n". With no blank in the line, npos + 1 is 0 and the line stays whole.
        head = head.substr(head.find(' ') + 1);  // after the request
        head.erase(std::remove(head.begin(), head.end(), ' '), head.end());
        settings.push_back(Replaced(head, "=", " = "));
    }
    return settings;
}

// The settings as the table gives them, in its order: the line's value, or
// on|off for a switch.
std::vector<std::string> TableSettings(const std::vector<OptionRow> &table) {
    // The two lists run in parallel: settings[i] is the line for keys[i]. Several rows may share a
    // setting, which keeps the place of the first of them.
    std::vector<std::string> keys, settings;
    for (const OptionRow &row : table) {
        if (row.setting == nullptr) continue;
        auto known = std::find(keys.begin(), keys.end(), row.setting);
        // The index is taken before the push_back, which may invalidate `known`. For a new key it
        // equals the old size, which is where the new entry lands.
        size_t at = known - keys.begin();
        if (known == keys.end()) {
            keys.push_back(row.setting);
            settings.push_back(std::string(row.setting) + " = on|off");
        }
        // A row that gives a value overrides the on|off put in above, whichever of the setting's
        // rows comes first. The value's name is lowered as the page writes it: "--volume N"
        // becomes "volume = n". Such a row must have a value_name, since a string is made from it.
        if (row.setting_use == SettingUse::Value) {
            std::string value = row.value_name;
            std::transform(value.begin(), value.end(), value.begin(), ::tolower);
            settings[at] = std::string(row.setting) + " = " + value;
        }
    }
    return settings;
}

Findings SettingsPageDrift(const std::string &page, const std::vector<OptionRow> &table) {
    Findings findings;
    std::vector<std::string> written = PageSettings(page);
    std::vector<std::string> wanted = TableSettings(table);
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), ::tolower);
        return text;
    };
    // Both lists write " = " after the key, so the text up to the first blank is the key.
    auto key_of = [](const std::string &setting) { return setting.substr(0, setting.find(' ')); };
    for (const std::string &setting : wanted) {
        auto same_key = std::find_if(written.begin(), written.end(), [&](const std::string &w) {
            return key_of(w) == key_of(setting);
        });
        if (same_key == written.end()) {
            // The page's entry is lowered before it is compared, so the case of its value name
            // does not count as drift.
            findings.push_back("zandelorix.conf(5) lacks the setting " + setting);
        } else if (lower(*same_key) != setting) {
            findings.push_back("zandelorix.conf(5) gives " + *same_key +
                               " where the table of options has " + setting);
        }
    }
    for (const std::string &w : written) {
        bool known = std::any_of(wanted.begin(), wanted.end(),
                                 [&](const std::string &s) { return key_of(s) == key_of(w); });
        if (!known)
            findings.push_back("zandelorix.conf(5) gives " + w + ", which no option stands for");
    }
    std::string written_order, wanted_order;
    for (const std::string &w : written) written_order += " " + key_of(w);
    for (const std::string &w : wanted) wanted_order += " " + key_of(w);
    // The order is judged only when nothing else was found. A missing or unknown setting would
    // make the two orders differ as well, and one fault would be reported twice.
    if (findings.empty() && written_order != wanted_order) {
        findings.push_back("zandelorix.conf(5) gives its settings in the order" + written_order +
                           ", the table of options in the order" + wanted_order);
    }
    return findings;
}

// --- options the man pages name ---------------------------------------------

// The long options of a run and of the commands.
std::set<std::string> KnownOptions(const std::vector<OptionRow> &table) {
    std::set<std::string> known;
    for (const OptionRow &row : table) known.insert(row.name);
    // Options of the commands are read out of their usage text, so naming one there is enough to
    // make it known. The pattern stops at the first character that is neither a small letter nor a
    // dash, so "--trace[=FILE]" would give "--trace".
    for (const std::string &name : Matches(CommandsUsageText(), "(--[a-z][a-z-]*)"))
        known.insert(name);
    return known;
}

// Every option a page names is one; systemctl's lines name its own.
Findings MentionDrift(const std::string &page, const std::string &page_name,
                      const std::vector<OptionRow> &table) {
    Findings findings;
    std::set<std::string> known = KnownOptions(table);
    for (const std::string &line : Lines(page)) {
        if (line.find("systemctl") != std::string::npos) continue;
        // The line has to go through RoffText first: roff writes the dashes as \-, and the pattern
        // would not find "\-\-volume". The name is then looked up whole, so the beginning of a
        // known option does not pass for it.
        for (const std::string &name : Matches(RoffText(line), "(--[a-z][a-z-]*)")) {
            if (!known.count(name))
                findings.push_back(page_name + " names " + name + ", which is no option");
        }
    }
    return findings;
}

// --- zandelorix(1)'s ENVIRONMENT --------------------------------------------

// The variables the program's sources read, each with the first file that
// does; and those its libraries read for it: TZ the C library's local
// time, SDL_AUDIODRIVER SDL's choice of a sound driver.
std::vector<std::pair<std::string, std::string>> VariablesRead() {
    // These two are put in first, so if a source file reads one of them as well, it is not listed
    // again and keeps the reader given here.
    std::vector<std::pair<std::string, std::string>> read = {{"TZ", "the C library"},
                                                             {"SDL_AUDIODRIVER", "SDL"}};
    const std::filesystem::path root = ZX_SOURCE_DIR "/handset";
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string path = entry.path().string();
        bool source = entry.path().extension() == ".cpp" || entry.path().extension() == ".h";
        if (source && path.find("/tests/") == std::string::npos) files.push_back(entry.path());
    }
    // A directory is walked in no particular order. Sorting makes the file named as a variable's
    // first reader the same on each machine.
    std::sort(files.begin(), files.end());
    for (const auto &file : files) {
        // A name is found where it stands as a literal in the call, with or without std:: before
        // it. A variable read in some other way has to be added to the list at the top by hand.
        for (const std::string &name :
             Matches(harness::ReadFile(file), "getenv\\(\"([A-Z_]+)\"\\)")) {
            bool seen = std::any_of(read.begin(), read.end(),
                                    [&](const auto &r) { return r.first == name; });
            if (!seen)
                read.emplace_back(name, std::filesystem::relative(file, ZX_SOURCE_DIR).string());
        }
    }
    return read;
}

Findings EnvironmentDrift(const std::string &page,
                          const std::vector<std::pair<std::string, std::string>> &read) {
    std::string words;
    // The blanks on both sides give the pattern below a character to match before and after a name
    // that begins or ends a line.
    for (const std::string &line : Section(page, "ENVIRONMENT"))
        words += " " + RoffText(line) + " ";
    Findings findings;
    for (const auto &[name, reader] : read) {
        // A name has to stand by itself: TERM is not found in TERMINAL, nor DISPLAY in a longer
        // name such as DISPLAY_X. The check runs one way, from what is read to the page.
        if (!std::regex_search(words, std::regex("[^A-Z_]" + name + "[^A-Z_]"))) {
            findings.push_back("zandelorix(1)'s ENVIRONMENT lacks " + name + ", which " + reader +
                               " reads");
        }
    }
    return findings;
}

// --- the checks on the tree as it is ----------------------------------------

std::string Shown(const Findings &findings) {
    std::string shown;
    for (const std::string &f : findings) shown += f + "\n";
    return shown;
}

TEST(OptionDocs, TheGuideTableNamesEveryOptionAsTheTableWritesIt) {
    Findings findings = GuideDrift(harness::ReadFile(kGuide), OptionTable());
    EXPECT_TRUE(findings.empty()) << Shown(findings);
}

TEST(OptionDocs, TheSettingsPageGivesEverySettingOfTheTable) {
    Findings findings = SettingsPageDrift(harness::ReadFile(kSettingsPage), OptionTable());
    EXPECT_TRUE(findings.empty()) << Shown(findings);
}

TEST(OptionDocs, TheManPagesNameNoOptionThatIsNone) {
    // The template is searched, not the built page, so what is checked is the text written by
    // hand.
    Findings findings =
        MentionDrift(harness::ReadFile(kManualTemplate), "zandelorix(1)", OptionTable());
    Findings settings =
        MentionDrift(harness::ReadFile(kSettingsPage), "zandelorix.conf(5)", OptionTable());
    findings.insert(findings.end(), settings.begin(), settings.end());
    EXPECT_TRUE(findings.empty()) << Shown(findings);
}

TEST(OptionDocs, TheManPageGivesEveryVariableTheProgramReads) {
    std::vector<std::pair<std::string, std::string>> read = VariablesRead();
    // An empty search would leave just the two variables listed by hand, and the check below could
    // then pass having looked at next to nothing.
    ASSERT_GT(read.size(), 10u) << "the sources were not found under " ZX_SOURCE_DIR;
    Findings findings = EnvironmentDrift(harness::ReadFile(kManualTemplate), read);
    EXPECT_TRUE(findings.empty()) << Shown(findings);
}

// The page as built: its OPTIONS hold a head for every row, in roff that
// reads back as the option is written.
TEST(OptionDocs, TheBuiltManPageHasAnEntryForEveryOption) {
    std::string page = harness::ReadFile(kManual);
    ASSERT_FALSE(page.empty()) << kManual << " was not built";
    // The marker still being there would mean that the options were never put into the template.
    EXPECT_EQ(page.find("@ZX_OPTIONS@"), std::string::npos);
    std::vector<std::string> options = Section(page, "OPTIONS");
    for (const OptionRow &row : OptionTable()) {
        std::string head = (row.alias ? std::string(row.alias) + ", " : "") + Spelled(row);
        // The line has to equal the head once its font changes are gone, so a head given through a
        // request such as .BI would not match; the request would still stand before it.
        auto entry = std::find_if(options.begin(), options.end(),
                                  [&](const std::string &line) { return RoffText(line) == head; });
        // An assertion, not an expectation: the next line steps back from `entry` and reads there,
        // which must not happen when the entry was not found.
        ASSERT_NE(entry, options.end()) << head;
        EXPECT_EQ(*(entry - 1), ".TP") << head;
    }
}

// --help lists each option once, under its group, within 79 columns.
TEST(OptionDocs, HelpListsEveryOptionOnceWithinTheWidthOfATerminal) {
    std::string help = UsageText();
    for (const OptionRow &row : OptionTable()) {
        // The line break and the two blanks tie the match to the start of an entry, so that an
        // option mentioned in another's description does not count.
        std::string entry =
            "\n  " + (row.alias ? std::string(row.alias) + ", " : "") + Spelled(row);
        size_t at = help.find(entry + " ");
        // An entry is followed by a blank when its description starts on the same line, and by a
        // line break when it does not. Asking for one of them keeps an option from matching a
        // longer one that begins the same way.
        if (at == std::string::npos) at = help.find(entry + "\n");
        ASSERT_NE(at, std::string::npos) << entry << "\n" << help;
        // The search starts one character on, so that the entry does not find itself again.
        EXPECT_EQ(help.find(entry + " ", at + 1), std::string::npos) << entry;
        // rfind looks backwards from the entry, so a heading that comes after it does not count.
        size_t heading = help.rfind(std::string("\n") + GroupHeading(row.group) + ":\n", at);
        EXPECT_NE(heading, std::string::npos)
            << entry << " is not under " << GroupHeading(row.group);
    }
    for (const std::string &line : Lines(help)) {
        EXPECT_LE(line.size(), 79u) << line;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "a blank at the end of " << line;
    }
}

// --- each check finds what drifted ------------------------------------------

bool NoValue(const std::string &, const std::string &, Options &, std::string &) { return true; }

// The table with a row more, as an option added without its documents.
std::vector<OptionRow> TableWithNewOption() {
    std::vector<OptionRow> table = OptionTable();
    // NoValue is there to fill the row: the checks read the table and never call it. The last
    // field names a setting, so the new row is missing from the guide and from the settings page
    // alike.
    table.push_back(
        {"--dim", "LEVEL", OptionGroup::FrontEnd, NoValue, "dim the window", "Dims it.", "dim"});
    return table;
}

TEST(OptionDocsFaults, TheGuideCheckNamesTheOptionThatDrifted) {
    const std::string guide = harness::ReadFile(kGuide);
    // The cases change the guide by replacing text, and a text that is not there is left as it was
    // without a word. This tells a guide that was reworded from a check that fails to find its
    // fault.
    ASSERT_NE(guide.find("| `--volume N` |"), std::string::npos);
    const struct {
        std::string guide;
        std::vector<OptionRow> table;
        Findings findings;
    } cases[] = {
        {guide,
         TableWithNewOption(),
         {"doc/configuration.md's table of options lacks --dim LEVEL"}},
        {Replaced(guide, "| `--volume N` |", "| `--loudness N` |"),
         OptionTable(),
         {"doc/configuration.md's table of options lacks --volume N",
          "doc/configuration.md's table of options names --loudness N, which is no option"}},
        {Replaced(guide, "`--speed N`", "`--speed FACTOR`"),
         OptionTable(),
         {"doc/configuration.md writes --speed FACTOR where the table of options has --speed N"}},
        {Replaced(guide, "`--trace[=FILE]`", "`--trace FILE`"),
         OptionTable(),
         {"doc/configuration.md writes --trace FILE where the table of options has "
          "--trace[=FILE]"}},
        {Replaced(guide, "| Option | Meaning |", "| Option | Does |"),
         OptionTable(),
         {"doc/configuration.md has no table | Option | Meaning |"}},
    };
    // The whole list is compared, so a finding too many fails as well. For that reason these cases
    // also fail while the guide itself has drifted from the table.
    for (const auto &c : cases) EXPECT_EQ(GuideDrift(c.guide, c.table), c.findings);
}

TEST(OptionDocsFaults, TheSettingsPageCheckNamesTheSettingThatDrifted) {
    const std::string page = harness::ReadFile(kSettingsPage);
    const std::string volume = ".TP\n.BI \"volume = \" n\n";
    ASSERT_NE(page.find(volume), std::string::npos);
    // The last case makes two settings change places by way of "@", since replacing one name by
    // the other directly would leave two alike. Each setting is then still present and rightly
    // written, so the order is all there is to report.
    const struct {
        std::string page;
        std::vector<OptionRow> table;
        Findings findings;
    } cases[] = {
        {page, TableWithNewOption(), {"zandelorix.conf(5) lacks the setting dim = level"}},
        {Replaced(page, volume, ".TP\n.BI \"loudness = \" n\n"),
         OptionTable(),
         {"zandelorix.conf(5) lacks the setting volume = n",
          "zandelorix.conf(5) gives loudness = n, which no option stands for"}},
        {Replaced(page, volume, ".TP\n.BI \"volume = \" level\n"),
         OptionTable(),
         {"zandelorix.conf(5) gives volume = level where the table of options has volume = n"}},
        {Replaced(Replaced(Replaced(page, "\"long\\-press = \"", "@"), "\"repeat = \"",
                           "\"long\\-press = \""),
                  "@", "\"repeat = \""),
         OptionTable(),
         {"zandelorix.conf(5) gives its settings in the order volume repeat long-press "
          "quiet-hours dnd-bus dnd-gnome camera-devices, the table of options in the order "
          "volume long-press repeat quiet-hours dnd-bus dnd-gnome camera-devices"}},
    };
    for (const auto &c : cases) EXPECT_EQ(SettingsPageDrift(c.page, c.table), c.findings);
}

TEST(OptionDocsFaults, TheMentionAndEnvironmentChecksNameWhatDrifted) {
    std::string page = harness::ReadFile(kManualTemplate);
    // The added line is written in roff, with its dashes escaped, so the case also shows that
    // names are read through RoffText.
    EXPECT_EQ(MentionDrift(page + ".B \\-\\-quiet\\-hour\n", "zandelorix(1)", OptionTable()),
              Findings{"zandelorix(1) names --quiet-hour, which is no option"});
    std::string without_display = Replaced(page, "DISPLAY", "SCREEN");
    // TERM is passed along as the variable that did not drift: the page still names it, so the
    // finding has to be about DISPLAY alone.
    EXPECT_EQ(EnvironmentDrift(without_display, {{"DISPLAY", "handset/window/frontend.cpp"},
                                                 {"TERM", "handset/terminal/status_display.cpp"}}),
              Findings{"zandelorix(1)'s ENVIRONMENT lacks DISPLAY, which "
                       "handset/window/frontend.cpp reads"});
}

}  // namespace
}  // namespace handset
