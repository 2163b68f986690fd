// Reads the patch file: one statement a line, blanks between words, double quotes around names with blanks.
#include "kvinst/Patch.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace kvinst {
namespace {

// Splits a line into words; a quoted word keeps its blanks and "." joins it to a neighbour as one word.
bool splitWords(std::string_view line, std::vector<std::string>& words, std::string& why) {
    words.clear();
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A # ends the line only outside quotes, since the quote branch jumps over everything up
        // to the closing quote.
        if (c == '#') break;
        if (c == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos) {
                why = "a quote is not closed";
                return false;
            }
            // The quotes stay in the word so that the parser can still tell a quoted module id
            // from a bare one.
            word.append(line.substr(i, end - i + 1));
            i = end;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // inWord guards against empty words when blanks follow one another, so every word
            // holds at least one character. Counting '\r' as a blank lets files with CRLF line
            // ends parse.
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return true;
}

std::string unquote(std::string_view s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return std::string(s.substr(1, s.size() - 2));
    return std::string(s);
}

std::optional<PinRef> pinRef(std::string_view word) {
    // The first dot splits the word, so osc.out.left gives osc and the pin out.left. Only the pin
    // loses its quotes; the part before the dot stays as written, just as a module statement
    // stores its name.
    const size_t dot = word.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= word.size()) return std::nullopt;
    PinRef ref{std::string(word.substr(0, dot)), unquote(word.substr(dot + 1))};
    // Catches a pin written as "", which passes the length test above but is empty once unquoted.
    if (ref.pin.empty()) return std::nullopt;
    return ref;
}

}  // namespace

std::optional<Patch> Patch::parse(std::string_view text, std::string* error) {
    Patch patch;
    std::vector<std::string> w;
    int lineNumber = 0;
    size_t start = 0;
    // Reads lineNumber by reference, so the message names the line being parsed at the time of the
    // call. The first failure ends the parse and no partial patch is returned.
    auto fail = [&](const std::string& why) -> std::optional<Patch> {
        if (error) *error = "line " + std::to_string(lineNumber) + ": " + why + ".";
        return std::nullopt;
    };
    // The <= lets a last line without a newline, or an empty text, take one final pass; start then
    // becomes size + 1 and the loop ends. An empty text yields an empty patch, not an error.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        std::string why;
        if (!splitWords(line, w, why)) return fail(why);
        if (w.empty()) continue;
        const std::string& verb = w[0];
        if (verb == "module") {
            if (w.size() != 4 || (w[2] != "voice" && w[2] != "shared") || w[3].front() != '"')
                return fail("a module needs a name, \"voice\" or \"shared\", and a quoted module id");
            // host is reserved and names must be unique, so a lookup by name has one possible
            // answer.
            if (w[1] == "host" || patch.module(w[1]) != nullptr) return fail("the module name \"" + w[1] + "\" is taken");
            patch.modules.push_back(PatchModule{w[1], w[2] == "voice", unquote(w[3])});
            // Modules and host stages go into one list, which keeps their relative order in the
            // file.
            patch.steps.push_back(PatchStep{false, w[1]});
        } else if (verb == "host") {
            if (w.size() != 2) return fail("a host stage needs one name");
            patch.steps.push_back(PatchStep{true, w[1]});
        } else if (verb == "wire") {
            if (w.size() != 4 || w[2] != "->") return fail("a wire reads FROM.PIN -> TO.PIN");
            auto from = pinRef(w[1]);
            auto to = pinRef(w[3]);
            if (!from || !to) return fail("a wire reads FROM.PIN -> TO.PIN");
            // Names are not looked up here, so a wire may stand above the module it mentions; the
            // line number is kept with it.
            patch.wires.push_back(PatchWire{*from, *to, lineNumber});
        } else if (verb == "engine") {
            int number = 0;
            std::string transform;
            // The optional ending "as WORD" is taken off first, so both forms meet the same
            // four-word check. The word is stored as written, without a check against known
            // transforms.
            if (w.size() == 6 && w[4] == "as") {
                transform = w[5];
                w.resize(4);
            }
            if (w.size() != 4 || w[2] != "->" ||
                std::from_chars(w[1].data(), w[1].data() + w[1].size(), number).ec != std::errc() || !pinRef(w[3]))
                return fail("an engine line reads NUMBER -> NAME.PIN");
            patch.engines.push_back(PatchEngine{number, *pinRef(w[3]), transform, lineNumber});
        } else if (verb == "set") {
            double value = 0.0;
            // The size test comes first because w[2] may not exist; a wrong count becomes an
            // invalid_argument result and fails below.
            const auto [p, ec] = w.size() == 3 ? std::from_chars(w[2].data(), w[2].data() + w[2].size(), value)
                                               : std::from_chars_result{nullptr, std::errc::invalid_argument};
            // The whole word must be a number, so 0.5x is refused, and isfinite turns away inf and
            // nan, which from_chars accepts.
            if (w.size() != 3 || ec != std::errc() || p != w[2].data() + w[2].size() || !std::isfinite(value) ||
                !pinRef(w[1]))
                return fail("a set line reads NAME.PIN VALUE");
            patch.sets.push_back(PatchSet{*pinRef(w[1]), static_cast<float>(value), lineNumber});
        } else if (verb == "default") {
            if (w.size() != 2 || !pinRef(w[1])) return fail("a default line names one NAME.PIN");
            patch.defaults.push_back(PatchDefault{*pinRef(w[1]), lineNumber});
        } else {
            return fail("unknown statement \"" + verb + "\"");
        }
    }
    return patch;
}

std::optional<Patch> Patch::load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "Could not read the patch file " + path + ".";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    auto patch = parse(text.str(), &why);
    if (!patch && error) *error = "The patch file " + path + ", " + why;
    return patch;
}

// A linear search returning null when nothing matches. The pointer leads into modules, so adding a
// module can invalidate it.
const PatchModule* Patch::module(std::string_view name) const {
    for (const PatchModule& m : modules)
        if (m.name == name) return &m;
    return nullptr;
}

}  // namespace kvinst
