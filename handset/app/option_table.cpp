#include "handset/app/option_table.h"

namespace handset {

namespace {

constexpr OptionGroup kGroups[] = {OptionGroup::Clock,    OptionGroup::Handset,
                                   OptionGroup::Events,   OptionGroup::FrontEnd,
                                   OptionGroup::Resident, OptionGroup::Testing,
                                   OptionGroup::About};
// The width of --help: a terminal's 80 columns, the last left free.
constexpr size_t kHelpWidth = 79;

// `text` wrapped at blanks into lines of kHelpWidth, each after `indent`
// columns but the first, which begins where `line` ends.
void AppendWrapped(const std::string &text, size_t indent, std::string &line, std::string &out) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        bool first_of_line = line.size() == indent;
        if (!first_of_line && line.size() + 1 + word.size() > kHelpWidth) {
            out += line + "\n";
            line = std::string(indent, ' ');
            first_of_line = true;
        }
        line += (first_of_line ? "" : " ") + word;
        start = end + 1;
    }
}

// What the man page's text means in roff: backslashes and dashes as they
// are typed, `bold` and <italic>, neither hyphenated: they are typed
// whole.
std::string Roff(const std::string &text) {
    std::string out;
    bool bold = false;
    for (size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        // \% keeps a word whole only at its start; within, it lets it break.
        bool word_starts = at == 0 || text[at - 1] == ' ';
        if (c == '`') {
            bold = !bold;
            out += bold ? (word_starts ? "\\fB\\%" : "\\fB") : "\\fR";
        } else if (c == '<' && !bold) {
            out += word_starts ? "\\fI\\%" : "\\fI";
        } else if (c == '>' && !bold) {
            out += "\\fR";
        } else if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else if (c == '\'' && (at == 0 || text[at - 1] == '\n')) {
            out += "\\&'";  // not taken for a request
        } else if (c == '.' && (at == 0 || text[at - 1] == '\n')) {
            out += "\\&.";
        } else {
            out += c;
        }
    }
    return out;
}

// The row's head in the man page: the option in bold, its value in italic.
std::string ManualHead(const OptionRow &row) {
    std::string head = row.alias ? "`" + std::string(row.alias) + "`, " : "";
    head += "`" + std::string(row.name) + "`";
    if (row.value_name == nullptr) return Roff(head);
    std::string value = "<" + std::string(row.value_name) + ">";
    return Roff(head + (row.value_attached ? "[`=`" + value + "]" : " " + value));
}

// What the row's line of zandelorix.conf is, for its man page entry.
std::string SettingSentence(const OptionRow &row) {
    if (row.setting == nullptr) return "";
    std::string value =
        row.setting_use == SettingUse::Off ? "off`" : "`<" + std::string(row.value_name) + ">";
    std::string line = "`" + std::string(row.setting) + " = " + value;
    return " In `zandelorix.conf`(5): " + line + ".";
}

}  // namespace

const char *GroupHeading(OptionGroup group) {
    switch (group) {
        case OptionGroup::Clock: return "Clock";
        case OptionGroup::Handset: return "Handset";
        case OptionGroup::Events: return "Events and output";
        case OptionGroup::FrontEnd: return "Front end";
        case OptionGroup::Resident: return "Quiet hours and the resident clock";
        case OptionGroup::Testing: return "Testing";
        case OptionGroup::About: return "This program";
    }
    return "";
}

const std::vector<OptionRow> &OptionTable() {
    static const std::vector<OptionRow> table = [] {
        std::vector<OptionRow> rows = RunOptionRows();
        rows.insert(rows.end(), ResidentOptionRows().begin(), ResidentOptionRows().end());
        return rows;
    }();
    return table;
}

const OptionRow *FindOption(const std::string &name) {
    for (const OptionRow &row : OptionTable()) {
        if (name == row.name || (row.alias != nullptr && name == row.alias)) return &row;
    }
    return nullptr;
}

std::string Spelled(const OptionRow &row) {
    std::string spelled = row.name;
    if (row.value_name == nullptr) return spelled;
    return spelled + (row.value_attached ? "[=" : " ") + row.value_name +
           (row.value_attached ? "]" : "");
}

std::string HelpEntry(const std::string &left, const std::string &text) {
    std::string out;
    std::string line = left;
    line += line.size() < kHelpColumn ? std::string(kHelpColumn - line.size(), ' ')
                                      : "\n" + std::string(kHelpColumn, ' ');
    // The line break of a long left part stays where it is.
    size_t broken = line.rfind('\n');
    if (broken != std::string::npos) {
        out = line.substr(0, broken + 1);
        line = line.substr(broken + 1);
    }
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string piece = text.substr(start, end == std::string::npos ? end : end - start);
        if (!piece.empty() && piece[0] == ' ') {
            line += piece;  // laid out as it is written
        } else {
            AppendWrapped(piece, kHelpColumn, line, out);
        }
        out += line + "\n";
        if (end == std::string::npos) return out;
        line = std::string(kHelpColumn, ' ');
        start = end + 1;
    }
}

std::string OptionsHelp() {
    std::string help;
    for (OptionGroup group : kGroups) {
        help += std::string(GroupHeading(group)) + ":\n";
        for (const OptionRow &row : OptionTable()) {
            if (row.group != group) continue;
            std::string left = row.alias ? "  " + std::string(row.alias) + ", " : "  ";
            help += HelpEntry(left + Spelled(row), row.help);
        }
    }
    return help;
}

std::string OptionsManual() {
    std::string roff;
    for (OptionGroup group : kGroups) {
        roff += ".SS " + std::string(GroupHeading(group)) + "\n";
        for (const OptionRow &row : OptionTable()) {
            if (row.group != group) continue;
            roff +=
                ".TP\n" + ManualHead(row) + "\n" + Roff(row.manual + SettingSentence(row)) + "\n";
        }
    }
    return roff;
}

}  // namespace handset
